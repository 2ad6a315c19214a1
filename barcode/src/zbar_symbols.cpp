#include "zbar_symbols.h"

#include <zbar.h>

namespace barcode {
namespace {

constexpr size_t kItf14Digits = 14;

}  // namespace

std::vector<ZbarSymbol> ZbarAttachedSymbols(const zbar::zbar_image_s* image) {
  std::vector<ZbarSymbol> symbols;
  if (image == nullptr) return symbols;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    const char* data = zbar::zbar_symbol_get_data(symbol);
    const unsigned length = zbar::zbar_symbol_get_data_length(symbol);
    symbols.push_back({static_cast<int>(zbar::zbar_symbol_get_type(symbol)),
                       data != nullptr ? std::string(data, length) : std::string(),
                       zbar::zbar_symbol_get_quality(symbol)});
  }
  return symbols;
}

bool ZbarSymbolTaken(const ZbarSymbol& symbol) {
  if (symbol.type == zbar::ZBAR_I25 && symbol.data.size() != kItf14Digits) return false;
  // Symbologies whose symbols carry no check character: a stretch of bars
  // one line crosses reads as one all too easily.
  const bool unchecked = symbol.type == zbar::ZBAR_I25 || symbol.type == zbar::ZBAR_CODE39 ||
                         symbol.type == zbar::ZBAR_CODABAR;
  return !unchecked || symbol.quality >= 2;
}

const ZbarSymbol* ZbarSurestTakenSymbol(const std::vector<ZbarSymbol>& symbols) {
  const ZbarSymbol* surest = nullptr;
  for (const ZbarSymbol& symbol : symbols)
    if (ZbarSymbolTaken(symbol) && (surest == nullptr || symbol.quality >= surest->quality))
      surest = &symbol;
  return surest;
}

int ZbarTakenScan(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
                  const qvivs_pic_img_t* working, int mode, const char* log_tag) {
  const int found = ZbarScan(image, scanner, working, mode, log_tag);
  if (found <= 0) return found;
  int taken = 0;
  for (const ZbarSymbol& symbol : ZbarAttachedSymbols(image))
    if (ZbarSymbolTaken(symbol)) ++taken;
  return taken;
}

}  // namespace barcode
