#pragma once

#include <string>
#include <string_view>

#include "sat_client/cfe_types.h"

// The filters and the code mapping a sale goes through on its way from the NF-e to the CF-e. The
// SAT device refuses names and codes with some punctuation, so these drop exactly those signs and
// keep everything else (accented letters included: the CF-e writer deals with those).

namespace integrator {

// For the recipient's name, the delivery town and the product description: removes the acute
// accent sign "´", then the characters NUL ! # $ % & ' ( ) * , - . / : = @ \ ^ _ ` ~ § ª °.
std::string CleanName(std::string_view text);

// For the product code: removes "´", "§", "¬", "¢", "£", "º", "ª", the sequence "¹²³" and "°", in
// this order, then the characters NUL " # ' ( ) * , - . / : \.
std::string CleanProductCode(std::string_view text);

// The CF-e payment means of an NF-e payment code (tPag). Codes 01-05 and 10-13 and 99 have the same
// code in the CF-e; every other code (15 boleto, 16 deposit, 17 PIX, 18 transfer, 90 none, ...)
// becomes 99 "Outros", so the sale goes through with its amount rather than being refused for a
// code the CF-e does not know.
sat_client::TCodigoMP PaymentCodeToCfe(std::string_view tPag);

}  // namespace integrator
