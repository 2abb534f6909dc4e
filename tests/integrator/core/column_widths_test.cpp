// The certificate pickers' columns on a screen too narrow for them: the first columns keep their
// widths longest, the last ones give way, the widest of those cut to one width.

#include "integrator/column_widths.h"

#include <gtest/gtest.h>

#include <vector>

namespace integrator {
namespace {

TEST(ColumnWidths, FitWithinTheRoom) {
    struct TCase {
        std::vector<int> Wanted;
        int Room;
        std::vector<int> Expected;
    };
    const std::vector<TCase> cases = {
        {{100, 200, 50}, 400, {100, 200, 50}},    // all fit
        {{100, 200, 300}, 450, {100, 200, 150}},  // the last column gives way
        {{100, 400, 400}, 500, {100, 200, 200}},  // the last two share what is left
        {{300, 400, 400}, 300, {100, 100, 100}},  // nothing fits: all cut to one width
        {{300, 400, 400}, 100, {60, 60, 60}},     // ... but none below the minimum
        {{}, 100, {}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FitColumnWidths(c.Wanted, c.Room, 60), c.Expected) << c.Room;
    }
}

}  // namespace
}  // namespace integrator
