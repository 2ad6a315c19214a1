// Records behind the Arena and ArenaPool listings. Nothing in the library
// creates them; the listings read what is linked into the modules.
#pragma once

#include <pthread.h>

#include <vector>

#include "sdk_module_shell.h"

namespace qvivs_sdk {

struct ArenaBlock {
  unsigned long totalBytes = 0;
  unsigned long usingBytes = 0;
};

struct Arena {
  ModuleObjectLink link;
  char name[128] = {0};
  unsigned long totalCnt = 0;
  unsigned long allocBytes = 0;
  unsigned long usingBytes = 0;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::vector<ArenaBlock> freePages;
  std::vector<ArenaBlock> busyPages;
  std::vector<ArenaBlock> bigBlocks;
  std::vector<ArenaBlock> bigBlocksOther;

  // The lock ends with the record: memory reused by a later lock must not
  // still carry this one.
  ~Arena() { pthread_mutex_destroy(&mutex); }
};

struct ArenaPool {
  ModuleObjectLink link;
  int id = 0;
  char name[128] = {0};
  std::vector<Arena*> arenas;
  int usingNum = 0;
  int putTotal = 0;
  int getTotal = 0;
  int getOk = 0;
};

// List an object in its module (which must be started) / take it out.
void ArenaModuleLink(Arena* arena);
void ArenaModuleUnlink(Arena* arena);
void ArenaPoolModuleLink(ArenaPool* pool);
void ArenaPoolModuleUnlink(ArenaPool* pool);

}  // namespace qvivs_sdk
