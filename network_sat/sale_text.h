#pragma once

#include <string>
#include <string_view>

namespace tolmarlink {

// The device refuses some sales that are valid CF-e, so the sale is adjusted before it is checked:
// - every <cEAN>...</cEAN> whose value ends in the digit 0 is left out (the device reads such a
//   code as "no barcode", which is what the shop meant);
// - each "&#13;" and "&#xD;" from the second character on becomes five blanks, since the device
//   does not take a carriage return inside a value.
// The result is never longer than the input.
std::string PrepareSaleText(std::string_view sale);

}  // namespace tolmarlink
