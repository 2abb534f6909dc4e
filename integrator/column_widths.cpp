#include "integrator/column_widths.h"

#include <algorithm>

namespace integrator {

namespace {

// Caps the widest of `wanted` to one common width so that together they take at most `room` (never
// below `minimum`).
std::vector<int> LevelOff(const std::vector<int>& wanted, int room, int minimum) {
    std::vector<int> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    int cap = sorted.empty() ? minimum : sorted.back();
    int below = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const int share = (room - below) / static_cast<int>(sorted.size() - i);
        if (share < sorted[i]) {
            cap = std::max(minimum, share);
            break;
        }
        below += sorted[i];
    }
    std::vector<int> capped;
    capped.reserve(wanted.size());
    for (int width : wanted) {
        capped.push_back(std::min(width, cap));
    }
    return capped;
}

}  // namespace

// The first columns say which row is which (a certificate's serial, and its holder's name that ends
// in the CNPJ), so they keep their widths longest. A cut cell shows its whole text on hover.
std::vector<int> FitColumnWidths(const std::vector<int>& wanted, int room, int minimum) {
    int total = 0;
    for (int width : wanted) {
        total += width;
    }
    if (total <= room || wanted.empty()) {
        return wanted;
    }
    int kept = total;
    for (std::size_t first = wanted.size(); first-- > 0;) {
        kept -= wanted[first];
        const int tail = static_cast<int>(wanted.size() - first);
        if (kept + tail * minimum <= room || first == 0) {
            std::vector<int> fitted(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(first));
            const std::vector<int> rest =
                LevelOff(std::vector<int>(wanted.begin() + static_cast<std::ptrdiff_t>(first), wanted.end()),
                         room - kept, minimum);
            fitted.insert(fitted.end(), rest.begin(), rest.end());
            return fitted;
        }
    }
    return wanted;
}

}  // namespace integrator
