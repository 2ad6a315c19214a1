#include "code_reads.h"

#include <cmath>

#include "barcode_format_table.h"
#include "barcode_result_writer.h"

namespace barcode {
namespace {

// zbar's symbol types this file names.
constexpr int kZbarEan2 = 2;
constexpr int kZbarEan5 = 5;
constexpr int kZbarEan8 = 8;
constexpr int kZbarUpcE = 9;
constexpr int kZbarI25 = 25;
constexpr int kZbarCodabar = 38;
constexpr int kZbarCode39 = 39;
constexpr int kZbarQrSymbol = 64;
constexpr int kZbarCode128 = 128;

// A Code 128, Code 39, Codabar or 2 of 5 of this many characters or fewer
// is as short as an EAN-8.
constexpr size_t kShortText = 8;
// A symbol without a check character that this few lines read can be a
// piece of another: a Code 39 "7701" turned reads as "1" on two lines.
constexpr int kFewLines = 2;
// A symbol spanning less of its region's longer side may be a piece of a
// longer code: a whole code spans most of its box at any turn.
constexpr float kWholeSpan = 0.7f;
// Pictures turned this much apart (radians, 2 degrees) are other views:
// their scan lines cross the code along other paths.
constexpr float kOtherTurn = 0.035f;

bool OneDimensional(const CodeRead& read) {
  if (read.library == CodeRead::Library::kZbar) return read.type != kZbarQrSymbol;
  switch (read.type) {
    case kBarcodeFormatCodabar:
    case kBarcodeFormatCode39:
    case kBarcodeFormatCode93:
    case kBarcodeFormatCode128:
    case kBarcodeFormatEan8:
    case kBarcodeFormatEan13:
    case kBarcodeFormatItf:
    case kBarcodeFormatDataBar:
    case kBarcodeFormatDataBarExpanded:
    case kBarcodeFormatUpcA:
    case kBarcodeFormatUpcE:
    case kBarcodeFormatUpcEanExtension:
      return true;
    default:
      return false;
  }
}

bool Short(const CodeRead& read) {
  const bool zbar = read.library == CodeRead::Library::kZbar;
  const int code128 = zbar ? kZbarCode128 : kBarcodeFormatCode128;
  if (read.type == code128) return read.text.size() <= kShortText;
  if (zbar)
    return read.type == kZbarEan2 || read.type == kZbarEan5 || read.type == kZbarEan8 ||
           read.type == kZbarUpcE;
  return read.type == kBarcodeFormatEan8 || read.type == kBarcodeFormatUpcE ||
         read.type == kBarcodeFormatUpcEanExtension;
}

// Symbologies without a check character.
bool Unchecked(const CodeRead& read) {
  if (read.library == CodeRead::Library::kZbar)
    return read.type == kZbarI25 || read.type == kZbarCodabar || read.type == kZbarCode39;
  return read.type == kBarcodeFormatItf || read.type == kBarcodeFormatCodabar ||
         read.type == kBarcodeFormatCode39;
}

}  // namespace

std::string CodeReadName(const CodeRead& read) {
  if (read.library == CodeRead::Library::kZbar) return ZbarSymbolName(read.type);
  if (read.type < 0 || read.type >= kBarcodeFormatCount) return std::string();
  return BarcodeFormatNameTable[read.type].name;
}

void RegionReads::BeginRegion(float longer_side) {
  longer_side_ = longer_side;
  scale_ = 1.0f;
  turn_ = 0.0f;
  doubtful_.clear();
  pieces_.clear();
  has_taken_ = false;
  read_anything_ = false;
}

bool RegionReads::Doubtful(const CodeRead& read) const {
  if (!OneDimensional(read)) return false;
  if (read.lines == 1 || read.off_bars) return true;
  // A turned square-ish code spans less of its box than a flat one; light
  // beyond both its ends tells it whole.
  const bool over_a_piece = longer_side_ > 0.0f && read.extent > 0.0f && scale_ > 0.0f &&
                            read.extent / scale_ < kWholeSpan * longer_side_ && !read.quiet_ends;
  const bool few_lines_unchecked = Unchecked(read) && read.text.size() <= kShortText &&
                                   read.lines > 0 && read.lines <= kFewLines;
  return over_a_piece && (Short(read) || few_lines_unchecked);
}

bool RegionReads::ConfirmableTurn(float* turn) const {
  for (auto it = doubtful_.rbegin(); it != doubtful_.rend(); ++it) {
    const bool zbar = it->library == CodeRead::Library::kZbar;
    const bool code128 = it->type == (zbar ? kZbarCode128 : kBarcodeFormatCode128);
    if (Unchecked(*it) || (Short(*it) && !code128 && !it->quiet_ends)) continue;
    *turn = it->turn;
    return true;
  }
  return false;
}

bool RegionReads::Pieced(const CodeRead& read) const {
  const std::string name = CodeReadName(read);
  for (const CodeRead& piece : pieces_)
    if (piece.text == read.text && CodeReadName(piece) == name) return true;
  return false;
}

bool RegionReads::Agreed(const CodeRead& read) const {
  const std::string name = CodeReadName(read);
  for (const CodeRead& earlier : doubtful_) {
    const bool other_view =
        earlier.library != read.library || std::fabs(earlier.turn - read.turn) >= kOtherTurn;
    if (other_view && earlier.text == read.text && CodeReadName(earlier) == name) return true;
  }
  return false;
}

void RegionReads::Take(const CodeRead& read) {
  taken_ = read;
  has_taken_ = true;
}

int RegionReads::JudgeZbarSymbols(const std::vector<ZbarSymbol>& symbols) {
  int taken = 0;
  const CodeRead* surest = nullptr;
  std::vector<CodeRead> reads;
  reads.reserve(symbols.size());
  for (const ZbarSymbol& symbol : symbols) {
    read_anything_ = true;
    if (!ZbarSymbolTaken(symbol)) continue;
    reads.push_back({CodeRead::Library::kZbar, symbol.type, symbol.data, symbol.quality,
                     symbol.extent, turn_, symbol.quiet_ends, symbol.bars_beyond,
                     symbol.off_bars});
    if (symbol.bars_beyond) pieces_.push_back(reads.back());
  }
  std::vector<CodeRead> doubtful;
  for (const CodeRead& read : reads) {
    if (Pieced(read)) continue;
    if (Doubtful(read) && !Agreed(read)) {
      doubtful.push_back(read);
      continue;
    }
    ++taken;
    // A short symbol read beside a longer one is likely a piece of it.
    const bool shorter = surest != nullptr && Short(read) && !Short(*surest);
    const bool longer = surest != nullptr && !Short(read) && Short(*surest);
    if (surest == nullptr || longer || (!shorter && read.lines >= surest->lines)) surest = &read;
  }
  if (surest != nullptr) Take(*surest);
  doubtful_.insert(doubtful_.end(), doubtful.begin(), doubtful.end());
  return taken;
}

bool RegionReads::JudgeZxingResult(const ZxingResult& result) {
  read_anything_ = true;
  const CodeRead read{
      CodeRead::Library::kZxing, result.format,     result.text, result.lines, result.extent, turn_,
      result.quiet_ends,         result.bars_beyond, result.off_bars};
  if (read.bars_beyond) pieces_.push_back(read);
  if (Pieced(read)) return false;
  if (Doubtful(read) && !Agreed(read)) {
    doubtful_.push_back(read);
    return false;
  }
  Take(read);
  return true;
}

}  // namespace barcode
