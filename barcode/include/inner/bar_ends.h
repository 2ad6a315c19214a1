// What lies beyond the ends of a short one-dimensional read, looked at on
// lines across the whole height of its bars: a whole code keeps light there,
// a piece of a longer code has that code's next bars there on some line,
// even where the rest of the code is covered or cut off on others. Plain
// functions; no state.
#pragma once

#include <cstdint>

namespace barcode {

// Modules from the first bar's edge to the last one's.
constexpr int kUpcEModules = 51;
constexpr int kEan8Modules = 67;

struct BarEnds {
  bool quiet = false;        // light beyond both ends on every line
  bool bars_beyond = false;  // more bars beyond an end on some line
  // The read's own line crosses fewer bars than the lines across the
  // middle of their height, which cross all of the code's: it ran where
  // bars stop short (printed digits), and made its text up there.
  bool off_bars = false;
};

// The ends of a read of `modules` modules whose line runs from (ax, ay) to
// (bx, by) across its bars, in a grey picture of `width` by `height` packed
// bytes. Neither is set where the read tells its bars too poorly (a line
// shorter than its modules, or crossing the bars too slantwise), or for a
// null picture or modules below 1.
BarEnds LookPastBarEnds(const uint8_t* grey, int width, int height, float ax, float ay, float bx,
                        float by, int modules);

}  // namespace barcode
