// The input path of a framework handle: pictures and data records from the
// host, checked and distributed by the business operator, thinned by frame
// extraction and put into the graph as packets on the calling thread.
#pragma once

#include <cstdint>

#include "business_op/qvai_business_op.h"
#include "packet/operator_io.h"
#include "qvai.h"
#include "qvai_object.h"
#include "util/status.h"

namespace qvai {

// Entry 1: not implemented; ERROR "fixme", Unimplemented (-12).
int ProcessImage(qvai_interface_tag* table);

// Entries 2, 3, 4 and 16: the input is checked, distributed and put into
// the graph before they return. 0, or the failing status as an int (logged
// at ERROR); -9 in sync mode, -3 for a null table or array. Records the
// business operator made that never reach the graph are destroyed, so the
// host gets each input back once.
int PutImage(qvai_interface_tag* table, const qvvis_pic_v2_tag* picture);
int PutMultiImage(qvai_interface_tag* table, unsigned int count,
                  const qvvis_pic_v2_tag* const* pictures);
int PutData(qvai_interface_tag* table, const void* data);
int PutMultiData(qvai_interface_tag* table, unsigned int count, const void* const* data);

// Entry 17: distributes *count data records like PutMultiData, then waits
// for one "custom_result" record per item and stores them in `results`
// (returned with ReleaseResult). From the first call on, results wake the
// waiting caller instead of the processing-done thread.
int ProcessData(qvai_interface_tag* table, unsigned int* count, void** inputs, void** results);

// Whether the frame of `ordinal` is kept when out_cnt frames of every in_cnt
// are taken, spread evenly; the last of each run of in_cnt is always taken.
// 64-bit arithmetic: no overflow however long a camera runs.
bool ExtractFrameTakes(int64_t ordinal, int32_t in_cnt, int32_t out_cnt);

// Counts the record's frame for its camera (a camera without an entry of
// its own starts from a copy of camera -1's) and adds the op types that
// skip it to its bypass set. Always OK. Under the framework mutex.
qvpipe::Status ExtractFrameProcess(QVAI& object, qvpipe::OperatorIO& io);

// Shows the record's entries to the host's mask callback and adds the names
// it writes (at most the 64 buffers offered, 127 characters each) to the
// record's name set. OK without a callback or entries; Internal (-13) " there
// are no inputs info \n" for an entry name without ".".
qvpipe::Status MaskAlgFuncCallBack(QVAI& object, qvpipe::OperatorIO& io);

}  // namespace qvai
