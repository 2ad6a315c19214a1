#include "zbar_symbols.h"

#include <zbar.h>

namespace barcode {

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

}  // namespace barcode
