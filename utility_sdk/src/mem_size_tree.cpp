#include "mem_size_tree.h"

#include <map>
#include <new>

namespace qvivs_sdk {
namespace {
using SizeMap = std::map<uintptr_t, uintptr_t>;
}

int MemSizeTreeCreate(void** tree, const char*, int) {
  if (tree == nullptr) return -1;
  *tree = new (std::nothrow) SizeMap();
  return *tree != nullptr ? 0 : -1;
}

int MemSizeTreeDelete(void* tree) {
  if (tree == nullptr) return -1;
  delete static_cast<SizeMap*>(tree);
  return 0;
}

int MemSizeTreeInsert(void* tree, uintptr_t addr, uintptr_t size) {
  if (tree == nullptr) return -1;
  return static_cast<SizeMap*>(tree)->emplace(addr, size).second ? 0 : -1;
}

int MemSizeTreeFind(void* tree, uintptr_t addr, uintptr_t* size) {
  if (tree == nullptr) return -1;
  auto* map = static_cast<SizeMap*>(tree);
  auto it = map->find(addr);
  if (it == map->end()) return -1;
  *size = it->second;
  return 0;
}

int MemSizeTreeRemove(void* tree, uintptr_t addr) {
  if (tree == nullptr) return -1;
  return static_cast<SizeMap*>(tree)->erase(addr) == 1 ? 0 : -1;
}

}  // namespace qvivs_sdk
