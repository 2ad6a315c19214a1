// The base class of every business sub-function that the sub-function
// operator module ("od_filter") hosts. The module knows a sub-function only
// through these operations: it makes the object through the sub-function
// registry (subfunc_registry.h), hands it its configuration text and
// creation block, lets it allocate the records of the output pool, feeds it
// batches of frames and run-time commands, frees the pool through it and
// deletes it. Every operation has a default, so a sub-function overrides
// only what it needs.
//
// Conventions of every sub-function:
// - ReadConfig parses the text as JSON and reads its parameters from the
//   object "alg_params"; absent keys keep the constructor's defaults.
// - Process reads its inputs from the frame's input map by stream name and
//   writes into the record that the module put under every output name of
//   the frame (all outputs of one frame share that record). Records come
//   back uncleared: Process rewrites what it reports.
// - Control answers the commands it knows and returns 0 for the others.
// - Log lines go to the module "OCR_FUNC" (ocr_func_log.h).
// Results: 0 for success; anything else is the sub-function's code, which
// the module passes on unchanged.
//
// An object is driven by one call at a time: the module's caller serialises
// the calls of one operator. AllocOutputMem and ReleaseOutputMem must not
// depend on state that Run changes: the last record to come home may free
// the pool on another thread after the operator was destroyed. For the same
// reason OutputMemReturned may run on any thread, beside Run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "records/qvpipe_create_blocks.h"

class FuncBase {
 public:
  // Size of the default output record and of its item buffer.
  static constexpr size_t kDefaultRecordSize = 128;
  static constexpr size_t kDefaultItemBufferSize = 12800;

  FuncBase() = default;
  FuncBase(const FuncBase&) = delete;
  FuncBase& operator=(const FuncBase&) = delete;

  // The answer of a sub-function that refuses part of what it is given: a
  // configuration member (motion sense, the fence) or a run-time rule (the
  // fence). What was in force before stays.
  static constexpr int kConfigRefused = -2;

  // The whole text of the operator's configuration file. Base: 0.
  // The rule of every sub-function's configuration: each member of
  // "alg_params" is taken or refused on its own. An absent member leaves
  // the constructor's default. A member of another type, a number past its
  // type or outside the range the sub-function accepts is refused with one
  // line naming the member (an error line where alg_params.h reads it), and
  // the other members are still read. Two members that bound each other (the fence's mask sides,
  // whose product is bounded) are taken or refused as one, with one line. What is refused, what
  // stays, and the result (the module creates the sub-function whatever ReadConfig answers):
  //
  //   refused                         stays                result
  //   ------------------------------  -------------------  -----------------
  //   a text that is not JSON (the    every member         -12003; -11 from
  //   module refuses it before this                        motion sense, the
  //   call)                                                feature packager
  //                                                        and feature match;
  //                                                        53533 from the
  //                                                        X-ray impenetrable
  //                                                        area
  //   a member (type or range)        its default          kConfigRefused
  //                                                        (-2) from motion
  //                                                        sense and the
  //                                                        fence; 0 from the
  //                                                        others
  //   the code filter's "sub_type"    no type filter       -1
  //   other than an integer or an
  //   array of them
  //   nothing (the X-ray              the area reads no    -1
  //   impenetrable area's component   frame (they fail)
  //   buffer cannot be made)
  //
  // A configuration the object cannot run with at all fails the creation:
  // AllocOutputMem logs why and returns null. So do an output mode without
  // a record (feature packager, feature match), a feature split without a
  // feature_size (absent or refused), and an X-ray object-to-attribute bag
  // count below 1 or whose product with max_obj_num is past the object
  // limit.
  virtual int ReadConfig(std::string config);
  // The operator's creation block (never null when the module calls).
  // Base: 0.
  virtual int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params);
  // A new output record for the pool, or null when it cannot be made (the
  // operator is then not created). Base: a zeroed 128-byte
  // qvpipe_output_func_ocr_t whose objects point to 12800 zeroed bytes.
  // Override together with ReleaseOutputMem.
  virtual void* AllocOutputMem();
  // Frees a record made by AllocOutputMem; null is ignored. Base: frees the
  // item buffer, then the record; 0.
  virtual int ReleaseOutputMem(void* record);
  // One frame: its input map (read-only) and its output map. Base: 0.
  virtual int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output);
  // One batch: Process for frame i with input map i and output map i, in
  // order; the first non-zero result logs "process error!\n" and is
  // returned at once (later frames are not processed). 0 after the last
  // frame and for an empty batch. `outputs` holds at least as many maps as
  // `inputs` (the module makes sure).
  virtual int Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
                  std::vector<qvpipe::OperatorDataMap>& outputs);
  // A run-time command with its command-specific record. Base: 0.
  virtual int Control(int cmd, void* param);

  virtual ~FuncBase() = default;

  // A record of the pool came home: its last holder dropped it, and it goes
  // back to the pool right after, so the sub-function may take back what
  // the record holds only in flight. Must not throw. Base: nothing.
  virtual void OutputMemReturned(void* record);
};
