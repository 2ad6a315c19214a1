// Checks and dispatch of the language operations: the dictionary, the
// membership test, one-hot expansion and Viterbi decoding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_language.h"

namespace ops_test {
namespace {

using MessageList = std::vector<std::string>;

// Runs tables of small changes to a valid call and compares three things after each one: the
// return code, the number of calls that reached the captured kernel, and the logged messages in
// order. A row with an empty message list expects 0 and one kernel call; a row with messages
// expects -2 and no call. The rows share the handle, the log and the static captures, so both log
// and captures must be empty before the next row runs. Separate tests look at the arguments that
// arrive in the dictionary kernels and at the code returned when a kernel fails.
class LanguageTest : public OpsTestOf<Op::DictCreateFromInt, Op::DictDestroy, Op::DictExtendSpecial,
                                      Op::WordInDict, Op::OneHot, Op::Viterbi> {
 public:
  // The messages of the last call, all under `function`.
  MessageList TakeMessages(const char* function) {
    MessageList messages;
    for (const auto& line : Lines()) {
      // A line from another function is reported but still collected, because EXPECT_EQ does not
      // stop the test. The caller's comparison then shows the whole list.
      EXPECT_EQ(line.function, function) << line.message;
      messages.push_back(line.message);
    }
    // Emptying the log here means that the next call returns just the lines logged since this one.
    ClearLog();
    return messages;
  }
  // A 2-D matrix whose rows are padded to `step` bytes.
  void* Padded(int rows, int cols, int type, int step) {
    // The inner stride stays one element, so the gap lies between rows. For 2 x 16 of 32S with a
    // step of 80, a row uses 64 bytes and is followed by 16 unused ones.
    return Matrix({rows, cols}, type, {step, QVOP_Matrix_TypeElementSize(type)});
  }
};

// Wraps the text of a single failed condition as a one-entry list, so it fits the messages column
// of the tables. The string has to match the operation's condition character for character,
// including its parameter names.
MessageList Check(const std::string& condition) { return {CheckText(condition)}; }

// ---- Dictionary -------------------------------------------------------------

TEST_F(LanguageTest, DictionaryOperationsCheckTheirPointers) {
  const int32_t ids[] = {3, 5, 8};
  struct Case {
    const char* title;
    // A std::function is needed because the lambdas capture the local handle and id array by
    // reference. Both outlive the table, which is used up within this test.
    std::function<int()> call;
    const char* function;
    MessageList messages;  // empty: dispatched
  };
  // The lambdas capture locals, so the fixture's handle is copied into one that [&] can pick up
  // without going through this.
  void* h = handle_;
  // A count of 0 is treated differently by the two calls that take ids: create dispatches it,
  // while extend refuses it with "size > 0". Keep both rows, since a shared check would break one
  // of them.
  const Case cases[] = {
      {"create",
       [&] { return QVIVS_ALG_Utils_NLP_DictCreateFromInt(h, ids, 3); },
       "QVIVS_ALG_Utils_NLP_DictCreateFromInt",
       {}},
      {"create of no word passes here",
       [&] { return QVIVS_ALG_Utils_NLP_DictCreateFromInt(h, ids, 0); },
       "QVIVS_ALG_Utils_NLP_DictCreateFromInt",
       {}},
      {"create without a handle",
       [&] { return QVIVS_ALG_Utils_NLP_DictCreateFromInt(nullptr, ids, 3); },
       "QVIVS_ALG_Utils_NLP_DictCreateFromInt", Check("handle != NULL")},
      {"create without ids", [&] { return QVIVS_ALG_Utils_NLP_DictCreateFromInt(h, nullptr, 3); },
       "QVIVS_ALG_Utils_NLP_DictCreateFromInt", Check("ptr != NULL")},
      {"destroy",
       [&] { return QVIVS_ALG_Utils_NLP_DictDestroy(h); },
       "QVIVS_ALG_Utils_NLP_DictDestroy",
       {}},
      {"destroy without a handle", [&] { return QVIVS_ALG_Utils_NLP_DictDestroy(nullptr); },
       "QVIVS_ALG_Utils_NLP_DictDestroy", Check("handle != NULL")},
      {"extend",
       [&] { return QVIVS_ALG_Utils_NLP_DictExtendSpecial(h, ids, 2); },
       "QVIVS_ALG_Utils_NLP_DictExtendSpecial",
       {}},
      {"extend without a handle",
       [&] { return QVIVS_ALG_Utils_NLP_DictExtendSpecial(nullptr, ids, 2); },
       "QVIVS_ALG_Utils_NLP_DictExtendSpecial", Check("handle != NULL")},
      {"extend without ids", [&] { return QVIVS_ALG_Utils_NLP_DictExtendSpecial(h, nullptr, 2); },
       "QVIVS_ALG_Utils_NLP_DictExtendSpecial", Check("specials != NULL")},
      {"extend by nothing", [&] { return QVIVS_ALG_Utils_NLP_DictExtendSpecial(h, ids, 0); },
       "QVIVS_ALG_Utils_NLP_DictExtendSpecial", Check("size > 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ClearLog();
    // All three captures are emptied because their sizes are added up below. A call left over from
    // an earlier row would spoil the sum.
    Capture<Op::DictCreateFromInt>::calls.clear();
    Capture<Op::DictDestroy>::calls.clear();
    Capture<Op::DictExtendSpecial>::calls.clear();
    const int result = c.call();
    // The sum also catches a call that lands in one of the other two kernels on top of the
    // expected one, as it would give 2 instead of 1.
    const size_t calls = Capture<Op::DictCreateFromInt>::calls.size() +
                         Capture<Op::DictDestroy>::calls.size() +
                         Capture<Op::DictExtendSpecial>::calls.size();
    EXPECT_EQ(result, c.messages.empty() ? 0 : -2);
    EXPECT_EQ(calls, c.messages.empty() ? 1u : 0u);
    EXPECT_EQ(TakeMessages(c.function), c.messages);
  }
}

TEST_F(LanguageTest, DictionaryArgumentsReachTheKernel) {
  const int32_t ids[] = {3, 5, 8};
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictCreateFromInt(handle_, ids, 3), 0);
  // Passing ids + 1 with a count of 2 gives this call a different pointer and length from the
  // create call, so mixed-up arguments would show.
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictExtendSpecial(handle_, ids + 1, 2), 0);
  ASSERT_EQ(Capture<Op::DictCreateFromInt>::calls.size(), 1u);
  // The tuple compares the address, not the numbers behind it: the kernel must receive the
  // caller's own array.
  EXPECT_EQ(Capture<Op::DictCreateFromInt>::calls[0], std::make_tuple(&ids[0], 3));
  ASSERT_EQ(Capture<Op::DictExtendSpecial>::calls.size(), 1u);
  EXPECT_EQ(Capture<Op::DictExtendSpecial>::calls[0], std::make_tuple(&ids[1], 2));
}

// ---- WordInDict -------------------------------------------------------------

struct WordCall {
  void* handle;
  // One entry per item. The operation receives the data() of these vectors, so an entry can be
  // replaced by an invalid handle without touching the others.
  std::vector<void*> src, len, dst;
  // These replace the whole array pointer with null at the call. A null entry inside a valid array
  // is a different case with its own message.
  bool no_src, no_len, no_dst;
  // Kept apart from the vector sizes, so a row can pass 0 while the arrays still hold two items.
  int32_t num;
};

struct WordRow {
  const char* title;
  // Receives the fixture as well as the call, because many rows build a replacement matrix.
  std::function<void(LanguageTest&, WordCall&)> change;
  MessageList messages;  // empty: dispatched
};

TEST_F(LanguageTest, WordInDictChecksInOrder) {
  using T = LanguageTest;
  using C = WordCall;
  // Most refusals put type, shape or stride values into the message, so the expected strings also
  // pin the numbers that are printed. If the default shapes below change, these strings must
  // change with them.
  const WordRow rows[] = {
      {"two sequences of 16", [](T&, C&) {}, {}},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, Check("handle != NULL")},
      {"no src", [](T&, C& c) { c.no_src = true; }, Check("src != NULL")},
      {"no dst", [](T&, C& c) { c.no_dst = true; }, Check("dst != NULL")},
      {"no len", [](T&, C& c) { c.no_len = true; }, Check("len != NULL")},
      {"num 0", [](T&, C& c) { c.num = 0; }, Check("num > 0")},
      {"5000 items pass the count",
       [](T& t, C& c) {
         // A count far above the 1024 that the morphology operations accept, which shows that no
         // such limit applies here. Three matrices are built and their handles repeated, so the
         // row stays cheap.
         c.num = 5000;
         void* src = t.Matrix({2, 16}, QVOP_MATRIX_32S);
         void* len = t.Matrix({2}, QVOP_MATRIX_32S);
         void* dst = t.Matrix({2, 16}, QVOP_MATRIX_32S);
         c.src.assign(5000, src);
         c.len.assign(5000, len);
         c.dst.assign(5000, dst);
       },
       {}},
      {"src invalid", [](T&, C& c) { c.src[0] = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(src[i])")},
      {"dst invalid", [](T&, C& c) { c.dst[0] = nullptr; }, Check("QVOP_Matrix_Is_Valid(dst[i])")},
      {"len invalid", [](T&, C& c) { c.len[0] = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(len[i])")},
      {"src of 16S",
       [](T& t, C& c) {
         // The message prints all three types whichever one is wrong. Here 16S shows as 3 beside
         // the two 32S values of 4.
         c.src[0] = t.Matrix({2, 16}, QVOP_MATRIX_16S);
       },
       {"src_type or dst_type or len_type != MATRIX_32S, src_type: 3, dst_type: 4, len_type: 4\n"}},
      {"len of 32F",
       [](T& t, C& c) { c.len[0] = t.Matrix({2}, QVOP_MATRIX_32F); },
       {"src_type or dst_type or len_type != MATRIX_32S, src_type: 4, dst_type: 4, len_type: 5\n"}},
      {"dst 3-D",
       [](T& t, C& c) {
         // The extra dimension of 1 keeps the same 32 elements and the same leading sizes, so the
         // dimension count alone is at fault.
         c.dst[0] = t.Matrix({2, 16, 1}, QVOP_MATRIX_32S);
       },
       {"src_dim != 2 or dst_dim != 2, src_dim: 2, dst_dim: 3\n"}},
      {"dst of 3 rows",
       [](T& t, C& c) {
         c.dst[0] = t.Matrix({3, 16}, QVOP_MATRIX_32S);
       },
       {"src_sizes[0] != dst_sizes[0], src_sizes[0]: 2, dst_sizes[0]: 3\n"}},
      {"len 2-D",
       [](T& t, C& c) {
         // The first size is still 2 and equals the number of src rows. Just the len_dim half of
         // the combined condition fails, yet both halves are printed.
         c.len[0] = t.Matrix({2, 1}, QVOP_MATRIX_32S);
       },
       {"len_dim != 1 or len_sizes[0] != src_sizes[0], len_dim: 2, len_sizes[0]: 2, "
        "src_sizes[0]: 2\n"}},
      {"len of 3 entries",
       [](T& t, C& c) { c.len[0] = t.Matrix({3}, QVOP_MATRIX_32S); },
       {"len_dim != 1 or len_sizes[0] != src_sizes[0], len_dim: 1, len_sizes[0]: 3, "
        "src_sizes[0]: 2\n"}},
      {"src rows padded",
       [](T& t, C& c) { c.src[0] = t.Padded(2, 16, QVOP_MATRIX_32S, 80); },
       {"src_strides != src_width or dst_strides != dst_width, i: 0\n",
        "src_strides[0]: 80, src_strides[1]: 4, src_sizes[1]: 16\n",
        "dst_strides[0]: 64, dst_strides[1]: 4, dst_sizes[1]: 16\n"}},
      {"second dst rows padded",
       [](T& t, C& c) { c.dst[1] = t.Padded(2, 16, QVOP_MATRIX_32S, 128); },
       {"src_strides != src_width or dst_strides != dst_width, i: 1\n",
        "src_strides[0]: 64, src_strides[1]: 4, src_sizes[1]: 16\n",
        "dst_strides[0]: 128, dst_strides[1]: 4, dst_sizes[1]: 16\n"}},
  };
  for (const WordRow& row : rows) {
    SCOPED_TRACE(row.title);
    // Value initialisation sets the null flags to false and the pointers to null, so a row
    // switches on just what it needs.
    C c{};
    c.handle = handle_;
    c.num = 2;
    // Two items are the default so that a row can spoil the second one. The padded dst[1] must be
    // reported as i: 1, which shows that the loop goes past a valid first item.
    for (int i = 0; i < 2; ++i) {
      c.src.push_back(Matrix({2, 16}, QVOP_MATRIX_32S));
      c.len.push_back(Matrix({2}, QVOP_MATRIX_32S));
      c.dst.push_back(Matrix({2, 16}, QVOP_MATRIX_32S));
    }
    // Must follow the defaults, since rows overwrite entries such as c.src[0] that have to exist
    // first.
    row.change(*this, c);
    // Several rows dispatch and each expects exactly one captured call, so captures must not carry
    // over between rows.
    Fresh<Op::WordInDict>();
    const int result = QVIVS_ALG_Utils_NLP_WordInDict(c.handle, c.no_src ? nullptr : c.src.data(),
                                                      c.no_len ? nullptr : c.len.data(), c.num,
                                                      c.no_dst ? nullptr : c.dst.data());
    EXPECT_EQ(result, row.messages.empty() ? 0 : -2);
    EXPECT_EQ(Capture<Op::WordInDict>::calls.size(), row.messages.empty() ? 1u : 0u);
    EXPECT_EQ(TakeMessages("QVIVS_ALG_Utils_NLP_WordInDict"), row.messages);
    // EXPECT_EQ lets the test go on after a wrong count, so the emptiness test guards the access
    // to calls[0].
    if (row.messages.empty() && !Capture<Op::WordInDict>::calls.empty()) {
      EXPECT_EQ(Capture<Op::WordInDict>::calls[0],
                std::make_tuple(static_cast<void* const*>(c.src.data()),
                                static_cast<void* const*>(c.len.data()), c.num, c.dst.data()));
    }
  }
}

// ---- OneHot -----------------------------------------------------------------

struct OneHotCall {
  void* handle;
  // There is no length array here: one-hot expansion takes one source and one destination matrix
  // per item.
  std::vector<void*> src, dst;
  bool no_src, no_dst;
  int32_t num;
};

struct OneHotRow {
  const char* title;
  std::function<void(LanguageTest&, OneHotCall&)> change;
  MessageList messages;
};

TEST_F(LanguageTest, OneHotChecksInOrder) {
  using T = LanguageTest;
  using C = OneHotCall;
  // Strides are checked as ratios of neighbouring strides. In "src rows padded" the step is 32
  // bytes and an element takes 4, giving 8 elements where the row has 7, so j is 0.
  const OneHotRow rows[] = {
      {"(4, 7) into (4, 7, 10)", [](T&, C&) {}, {}},
      {"8U into 8S",
       [](T& t, C& c) {
         // Source and destination types need not match; it is enough that both are among the five
         // single-channel integer types named in the refusal message.
         c.src[0] = t.Matrix({4, 7}, QVOP_MATRIX_8U);
         c.dst[0] = t.Matrix({4, 7, 10}, QVOP_MATRIX_8S);
       },
       {}},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, Check("handle != NULL")},
      {"no src", [](T&, C& c) { c.no_src = true; }, Check("src != NULL")},
      {"no dst", [](T&, C& c) { c.no_dst = true; }, Check("dst != NULL")},
      {"num 0", [](T&, C& c) { c.num = 0; }, Check("num > 0")},
      {"src invalid", [](T&, C& c) { c.src[0] = nullptr; }, Check("QVOP_Matrix_Is_Valid(src[i])")},
      {"dst invalid", [](T&, C& c) { c.dst[0] = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(dst[i])")},
      {"src of 32F",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({4, 7}, QVOP_MATRIX_32F);
       },
       {"src_type must be MATRIX_32S or MATRIX_16S or MATRIX_16U or MATRIX_8S or MATRIX_8U\n",
        "i: 0, src_type: 5\n"}},
      {"src of two channels",
       [](T& t, C& c) {
         // The element type is an accepted one, but the second channel makes a different type
         // value, 20 instead of 4, and so it is refused.
         c.src[0] = t.Matrix({4, 7}, QVOP_MATRIX_32SC2);
       },
       {"src_type must be MATRIX_32S or MATRIX_16S or MATRIX_16U or MATRIX_8S or MATRIX_8U\n",
        "i: 0, src_type: 20\n"}},
      {"dst of 64F",
       [](T& t, C& c) {
         c.dst[0] = t.Matrix({4, 7, 10}, QVOP_MATRIX_64F);
       },
       {"dst_type must be MATRIX_32S or MATRIX_16S or MATRIX_16U or MATRIX_8S or MATRIX_8U\n",
        "i: 0, dst_type: 6\n"}},
      {"dst of the same dimensions",
       [](T& t, C& c) {
         // The destination needs one dimension more than the source, here 3 for a source of 2.
         // That extra last dimension has no counterpart in the source, so its size of 10 is not
         // compared.
         c.dst[0] = t.Matrix({4, 7}, QVOP_MATRIX_32S);
       },
       {"src_dim + 1 != dst_dim, i: 0, src_dim: 2, dst_dim: 2\n"}},
      {"dst (4, 8, 10)",
       [](T& t, C& c) {
         // Dimension 0 agrees at 4, so the comparison moves on and stops at j = 1 with 7 against
         // 8.
         c.dst[0] = t.Matrix({4, 8, 10}, QVOP_MATRIX_32S);
       },
       {"src_sizes[j] != dst_sizes[j], i: 0, j: 1, src_sizes[j]: 7, dst_sizes[j]: 8\n"}},
      {"src rows padded",
       [](T& t, C& c) { c.src[0] = t.Padded(4, 7, QVOP_MATRIX_32S, 32); },
       {"src_stride != src_width, i: 0, j: 0\n",
        "src_stride[j] / src_stride[j + 1]: 8, src_sizes[j +1]: 7\n"}},
      {"dst planes padded",
       [](T& t, C& c) {
         // Strides are 336, 48 and 4 bytes. At j = 0 the ratio 336 / 48 = 7 matches the size, and
         // at j = 1 the ratio 48 / 4 = 12 exceeds 10, so the message names j: 1.
         c.dst[0] = t.Matrix({4, 7, 10}, QVOP_MATRIX_32S, {7 * 12 * 4, 12 * 4, 4});
       },
       {"dst_stride != dst_width, i: 0, j: 1\n",
        "dst_stride[j] / dst_stride[j + 1]: 12, dst_sizes[j +1]: 10\n"}},
  };
  for (const OneHotRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.num = 1;
    c.src = {Matrix({4, 7}, QVOP_MATRIX_32S)};
    c.dst = {Matrix({4, 7, 10}, QVOP_MATRIX_32S)};
    row.change(*this, c);
    Fresh<Op::OneHot>();
    const int result = QVIVS_ALG_Utils_NLP_OneHot(c.handle, c.no_src ? nullptr : c.src.data(),
                                                  c.num, c.no_dst ? nullptr : c.dst.data());
    EXPECT_EQ(result, row.messages.empty() ? 0 : -2);
    EXPECT_EQ(Capture<Op::OneHot>::calls.size(), row.messages.empty() ? 1u : 0u);
    EXPECT_EQ(TakeMessages("QVIVS_ALG_Utils_NLP_OneHot"), row.messages);
  }
}

// ---- Viterbi ----------------------------------------------------------------

struct ViterbiCall {
  void* handle;
  std::vector<void*> src, len, dst;
  bool no_src, no_len, no_dst;
  // The three transition matrices are shared by all items of a call, so they are single handles. A
  // row sets them to null directly and needs no flag.
  void* net;
  void* start;
  void* end;
  int32_t num;
};

struct ViterbiRow {
  const char* title;
  std::function<void(LanguageTest&, ViterbiCall&)> change;
  MessageList messages;
};

TEST_F(LanguageTest, ViterbiChecksInOrder) {
  using T = LanguageTest;
  using C = ViterbiCall;
  // The shared transition matrices have their own rows for dimensions, sizes, type and padding,
  // apart from those of the items. A len matrix of 16U is dispatched: its shape is checked, its
  // type is not.
  const ViterbiRow rows[] = {
      {"T = 6, (2, 20, 6) into (2, 20)", [](T&, C&) {}, {}},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, Check("handle != NULL")},
      {"no src", [](T&, C& c) { c.no_src = true; }, Check("src != NULL")},
      {"no len", [](T&, C& c) { c.no_len = true; }, Check("len != NULL")},
      {"no transitions", [](T&, C& c) { c.net = nullptr; }, Check("transitions_net != NULL")},
      {"no start", [](T&, C& c) { c.start = nullptr; }, Check("start_transitions != NULL")},
      {"no end", [](T&, C& c) { c.end = nullptr; }, Check("end_transitions != NULL")},
      {"no dst", [](T&, C& c) { c.no_dst = true; }, Check("dst != NULL")},
      {"num 0", [](T&, C& c) { c.num = 0; }, Check("num > 0")},
      {"transitions invalid", [](T&, C& c) { c.net = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(transitions_net)")},
      {"start invalid", [](T&, C& c) { c.start = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(start_transitions)")},
      {"end invalid", [](T&, C& c) { c.end = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(end_transitions)")},
      {"start 2-D",
       [](T& t, C& c) {
         // The length of 6 still agrees with the transitions, so this row isolates the dimension
         // count.
         c.start = t.Matrix({6, 1}, QVOP_MATRIX_32F);
       },
       {"transitions_net_dim != 2 || start_transitions_dim != 1 || end_transitions_dim != 1\n",
        "transitions_net_dim: 2, start_transitions_dim: 2, end_transitions_dim:1\n"}},
      {"transitions 5 x 6",
       [](T& t, C& c) {
         // A 5 x 6 matrix is not square. The refusal is logged as three separate messages, and the
         // first has no line break at its end, so the list must keep them split as they are.
         c.net = t.Matrix({5, 6}, QVOP_MATRIX_32F);
       },
       {"transitions_net_sizes[0] != transitions_net_sizes[1] or",
        "transitions_net_sizes[0] != start_transitions_sizes[0] or transitions_net_sizes[0] != "
        "end_transitions_sizes[0]\n",
        "transitions_net_sizes[0]: 5, transitions_net_sizes[1]: 6, start_transitions_sizes[0]: 6, "
        "end_transitions_sizes[0]: 6\n"}},
      {"end of 7",
       [](T& t, C& c) { c.end = t.Matrix({7}, QVOP_MATRIX_32F); },
       {"transitions_net_sizes[0] != transitions_net_sizes[1] or",
        "transitions_net_sizes[0] != start_transitions_sizes[0] or transitions_net_sizes[0] != "
        "end_transitions_sizes[0]\n",
        "transitions_net_sizes[0]: 6, transitions_net_sizes[1]: 6, start_transitions_sizes[0]: 6, "
        "end_transitions_sizes[0]: 7\n"}},
      {"start of 64F",
       [](T& t, C& c) { c.start = t.Matrix({6}, QVOP_MATRIX_64F); },
       {"transitions_net_dim or start_transitions_dim or end_transitions_dim != MATRIX_32F, "
        "MATRIX_32F: 5\n",
        "transitions_net_type: 5, start_transitions_type: 6, end_transitions_type:5\n"}},
      {"transition rows padded",
       [](T& t, C& c) { c.net = t.Padded(6, 6, QVOP_MATRIX_32F, 32); },
       {"transitions_net_stride != transitions_net_sizes[1]\n",
        "transitions_net_stride[0]: 32, transitions_net_sizes[1]:6\n"}},
      {"src invalid", [](T&, C& c) { c.src[0] = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(src[i])")},
      {"len invalid", [](T&, C& c) { c.len[0] = nullptr; }, Check("QVOP_Matrix_Is_Valid(len[i])")},
      {"dst invalid", [](T&, C& c) { c.dst[0] = not_a_handle; },
       Check("QVOP_Matrix_Is_Valid(dst[i])")},
      {"src 2-D",
       [](T& t, C& c) {
         // 120 is 20 x 6, so the flattened matrix holds the same number of values and fails on its
         // dimensions alone.
         c.src[0] = t.Matrix({2, 120}, QVOP_MATRIX_32F);
       },
       {"src_dim != 3 or dst_dim != 2, i: 0, src_dim: 2, dst_dim: 2\n"}},
      {"dst of 21 steps",
       [](T& t, C& c) {
         c.dst[0] = t.Matrix({2, 21}, QVOP_MATRIX_32S);
       },
       {"src_sizes[0] != dst_sizes[0], src_sizes[0]: 2, dst_sizes[0]: 2",
        "or src_sizes[1] != dst_sizes[1], src_sizes[1]: 20, dst_sizes[1]: 21\n"}},
      {"src of 5 tags",
       [](T& t, C& c) {
         // The last source dimension must equal the side of the transition matrix, here 5 against
         // 6.
         c.src[0] = t.Matrix({2, 20, 5}, QVOP_MATRIX_32F);
       },
       {"src_sizes[2] != transitions_net_sizes[0], src_sizes[2]: 5, transitions_net_sizes[0]: 6"}},
      {"len of 3",
       [](T& t, C& c) { c.len[0] = t.Matrix({3}, QVOP_MATRIX_32S); },
       {"len_dim != 1 or len_sizes[0] != src_sizes[0],i: 0\n",
        "len_dim: 1, len_sizes[0]: 3, src_sizes[0]: 2\n"}},
      {"len of any type", [](T& t, C& c) { c.len[0] = t.Matrix({2}, QVOP_MATRIX_16U); }, {}},
      {"dst of 32F",
       [](T& t, C& c) {
         c.dst[0] = t.Matrix({2, 20}, QVOP_MATRIX_32F);
       },
       {"src_type != MATRIX_32F or dst_type != MATRIX_32S, i: 0\n",
        "src_type: 5, MATRIX_32F: 5, dst_type: 5, MATRIX_32S: 4\n"}},
      {"src steps padded",
       [](T& t, C& c) {
         // Room for 8 floats is kept where 6 are used. A step then takes 32 bytes instead of 24,
         // and a sequence 20 x 32 = 640 instead of 480; both pairs are printed.
         c.src[0] = t.Matrix({2, 20, 6}, QVOP_MATRIX_32F, {20 * 8 * 4, 8 * 4, 4});
       },
       {"src_strides != src_width, i: 0\n",
        "src_strdies[0]: 640, src_sizes[1] * src_sizes[2] * float32_size: 480\n",
        "src_strdies[1]: 32, src_sizes[2] * float32_size: 24\n"}},
      {"second dst rows padded",
       [](T& t, C& c) {
         // The default call has one item, so this row adds a second and raises the count. Its rows
         // take 96 bytes where 20 entries of 4 bytes need 80, and the message must say i: 1.
         c.num = 2;
         c.src.push_back(t.Matrix({2, 20, 6}, QVOP_MATRIX_32F));
         c.len.push_back(t.Matrix({2}, QVOP_MATRIX_32S));
         c.dst.push_back(t.Padded(2, 20, QVOP_MATRIX_32S, 96));
       },
       {"dst_strides != dst_width, i: 1\n",
        "dst_strdies[0]: 96, dst_sizes[1] * float32_size: 80\n"}},
  };
  for (const ViterbiRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.num = 1;
    // The last size, 6, ties this matrix to the 6 x 6 transitions and the two vectors of 6 below.
    // Changing one of them alone makes the valid row fail.
    c.src = {Matrix({2, 20, 6}, QVOP_MATRIX_32F)};
    c.len = {Matrix({2}, QVOP_MATRIX_32S)};
    c.dst = {Matrix({2, 20}, QVOP_MATRIX_32S)};
    c.net = Matrix({6, 6}, QVOP_MATRIX_32F);
    c.start = Matrix({6}, QVOP_MATRIX_32F);
    c.end = Matrix({6}, QVOP_MATRIX_32F);
    row.change(*this, c);
    Fresh<Op::Viterbi>();
    const int result = QVIVS_ALG_Utils_NLP_Viterbi(
        c.handle, c.no_src ? nullptr : c.src.data(), c.no_len ? nullptr : c.len.data(), c.net,
        c.start, c.end, c.num, c.no_dst ? nullptr : c.dst.data());
    EXPECT_EQ(result, row.messages.empty() ? 0 : -2);
    EXPECT_EQ(Capture<Op::Viterbi>::calls.size(), row.messages.empty() ? 1u : 0u);
    EXPECT_EQ(TakeMessages("QVIVS_ALG_Utils_NLP_Viterbi"), row.messages);
    if (row.messages.empty() && !Capture<Op::Viterbi>::calls.empty()) {
      const auto& args = Capture<Op::Viterbi>::calls[0];
      EXPECT_EQ(std::get<0>(args), c.src.data());
      EXPECT_EQ(std::get<2>(args), c.net);
      EXPECT_EQ(std::get<3>(args), c.start);
      EXPECT_EQ(std::get<4>(args), c.end);
      EXPECT_EQ(std::get<5>(args), c.num);
    }
  }
}

TEST_F(LanguageTest, RefusingKernelsGiveMinusOne) {
  // The captured result is a static value that stays in force for later calls until it is set
  // again. The wrapper must turn this -5 into a plain -1, which differs from the -2 of a failed
  // check.
  Capture<Op::DictDestroy>::result = -5;
  EXPECT_EQ(QVIVS_ALG_Utils_NLP_DictDestroy(handle_), -1);
}

}  // namespace
}  // namespace ops_test
