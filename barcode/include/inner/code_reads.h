// What the scans of one region read, and which read the region takes. A
// scan line across a turned code, or across the text printed under it, can
// cross bars that happen to form another valid code: a read that may be
// such a piece is doubtful and is taken only when a read of another view
// agrees with it (same format name, same text): of the other library, or
// of the picture turned otherwise, since a library reads the same piece
// again in a smoothed or sharpened copy of the same picture. Doubtful are:
// - a one-dimensional symbol that a single scan line read (zbar's quality
//   below 2, a zxing result of one line), whatever its symbology;
// - a short symbol (UPC-E, EAN-8, EAN-2, EAN-5, a Code 128 of at most 8
//   characters) spanning less than 0.7 of the region's longer side: the
//   region holds a longer code it may be a piece of (unless zxing's read
//   has light picture beyond both ends of its bars); so is a Code 39,
//   Codabar or interleaved 2 of 5 of at most 8 characters that at most two
//   lines read there, having no check character;
// - a UPC-E or EAN-8 whose own line crossed fewer bars than the lines
//   across its bars' height (ZxingResult::off_bars): the line ran where
//   bars stop short and may have read printed digits as bars.
// A short symbol that zxing saw more bars beyond (ZxingResult::bars_beyond)
// is a piece: no read of its text is taken in the region, since every view
// and library reads a piece that is there again.
// Two-dimensional codes and quirc's payloads are taken as read. One thread
// per decoder; no locks.
#pragma once

#include <string>
#include <vector>

#include "zbar_symbols.h"
#include "zxing_scan.h"

namespace barcode {

struct CodeRead {
  enum class Library { kZbar, kZxing };
  Library library = Library::kZbar;
  int type = 0;  // zbar's symbol type, or the zxing format number
  std::string text;
  int lines = 0;             // scan lines that read it; 0: not counted
  float extent = 0.0f;       // its length in the scanned picture's pixels; 0: unknown
  float turn = 0.0f;         // radians the scanned picture was turned by
  bool quiet_ends = false;   // light beyond both ends of its bars (ZxingResult)
  bool bars_beyond = false;  // bars beyond an end (ZxingResult)
  bool off_bars = false;     // its line crossed fewer bars than the code has
};

// The format name a read writes ("UPC-E", "Code 128"); two reads agree when
// these and their texts are equal.
std::string CodeReadName(const CodeRead& read);

class RegionReads {
 public:
  // A new region: forgets every read. `longer_side`: the region's longer
  // side in the crop's pixels (0 or below: unknown, no symbol is short for
  // it).
  void BeginRegion(float longer_side);
  // Pixels of the pictures the next scans read per pixel of the crop.
  void SetScale(float scale) { scale_ = scale; }
  // Radians the picture the next scan reads is turned by against the crop.
  void SetTurn(float turn) { turn_ = turn; }

  // One scan's zbar symbols (interleaved 2 of 5 of other than ITF-14's 14
  // digits and symbols without a check character that one line read never
  // count): the number taken; of those, the one most lines read (the last
  // of equals) becomes the region's read.
  int JudgeZbarSymbols(const std::vector<ZbarSymbol>& symbols);
  // One zxing result: whether it is taken (then it is the region's read).
  bool JudgeZxingResult(const ZxingResult& result);

  // The turn (radians) of the latest doubtful read that a view turned a
  // little further may confirm: one of a symbology with a check character,
  // but no short EAN or UPC unless light lies beyond both its ends (another
  // view reads the same piece of a longer code again). False when none.
  bool ConfirmableTurn(float* turn) const;

  // The region's read, null before one is taken.
  const CodeRead* taken() const { return has_taken_ ? &taken_ : nullptr; }
  // Whether a scan of the region read anything, taken or doubtful: the
  // region holds the structure of a code.
  bool read_anything() const { return read_anything_; }

 private:
  bool Doubtful(const CodeRead& read) const;
  // A doubtful read of an earlier scan that agrees with `read`.
  bool Agreed(const CodeRead& read) const;
  void Take(const CodeRead& read);

  float longer_side_ = 0.0f;
  float scale_ = 1.0f;
  float turn_ = 0.0f;
  // Whether a read of this text was seen to be a piece of a longer code.
  bool Pieced(const CodeRead& read) const;

  std::vector<CodeRead> doubtful_;  // of earlier scans
  std::vector<CodeRead> pieces_;    // reads with bars beyond an end
  CodeRead taken_;
  bool has_taken_ = false;
  bool read_anything_ = false;
};

}  // namespace barcode
