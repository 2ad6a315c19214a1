/*
 * Exercises the containers that turn a classification result into objects of a qvpipe_output_oc_t
 * record. A test makes a record, drains the log lines its setup produced, feeds batch entries
 * through GetResultFromItem and then compares the record's fields and the remaining log lines.
 * Container, record and log are shared state, so draining must come before the call under test.
 * The table-driven test covers capacities and field layout; the later tests cover debug logging,
 * missing results, parameter checks, clearing and the lookup of class texts.
 */
#include "containers/mem_oc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container_test_doubles.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// Scores of the class entries: distinct per entry.
float ClassScore(size_t index) { return 0.5f + 0.125f * static_cast<float>(index); }

// A batch entry with a classification result over (10, 20, 110, 220).
item_alg_t OcEntry(std::vector<std::pair<int32_t, int32_t>> classes, const void* source) {
  // Each pair becomes one class entry whose score depends only on its position, so every batch
  // entry starts again at 0.5. The rectangle has four different numbers so that swapped sides
  // would show up in the checks.
  item_alg_t entry;
  // src_object is a pointer to non-const, while the tests pass addresses of const data. The tests
  // only compare this pointer and never write through it.
  entry.src_object = const_cast<void*>(source);
  entry.oc_result = std::make_shared<item_oc_out_t>();
  entry.oc_result->rect.ul.x = 10;
  entry.oc_result->rect.ul.y = 20;
  entry.oc_result->rect.lr.x = 110;
  entry.oc_result->rect.lr.y = 220;
  for (size_t i = 0; i < classes.size(); ++i) {
    // Scores run 0.5, 0.625, 0.75 and so on. Steps of one eighth are exact in a float, which is
    // why the tests can compare with EXPECT_EQ instead of a tolerance.
    entry.oc_result->cls.push_back({classes[i].first, classes[i].second, ClassScore(i)});
  }
  return entry;
}

// The attribute array holds untyped pointers, so the cast is unchecked: use this only on records
// whose payload is a 32-bit integer, and only with an index below the attribute capacity the
// record was made with.
const qvpipe_attr_sint32_t& IntAttr(const qvpipe_oc_object_t& object, int index) {
  return *static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[index]);
}
// Reads attribute 0 only, and is valid only for records with string payloads.
const qvpipe_attr_string_t& StringAttr(const qvpipe_oc_object_t& object) {
  return *static_cast<const qvpipe_attr_string_t*>(object.attr_array[0]);
}
// String and multi-value attributes keep scores as raw 32-bit patterns, so the expected float is
// converted the same way. Copying the bytes avoids the undefined behaviour of reading a float
// through an integer pointer.
uint32_t Bits(float score) {
  uint32_t bits;
  std::memcpy(&bits, &score, sizeof(bits));
  return bits;
}

// Only the addresses matter: entry number e of a case carries &kSources[e], which lets a check
// tell which call produced an object. A case with more than three entries needs a larger array.
const int kSources[3] = {};

// The tests use container_ right after Make, without assigning it, so each Make also switches
// container_ to the class just named. A record should therefore be filled and cleared before the
// next Make.
class MemOcTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_oc_t* Make(const char* name, const char* json) {
    return static_cast<qvpipe_output_oc_t*>(MakeRecord(name, json));
  }
  // Error and warning lines since the last call.
  std::vector<LogLine> TakeProblems() {
    // TakeLines empties the log, so the Info and Debug lines filtered out here are gone for later
    // calls too.
    std::vector<LogLine> problems;
    for (const LogLine& line : TakeLines())
      if (line.first == "Error" || line.first == "Warning") problems.push_back(line);
    return problems;
  }
};

// One row of the table: a container class, its JSON parameters, the entries to feed and the
// expected outcome.
struct OcCase {
  const char* what;
  const char* name;
  const char* params;
  // Each inner list is one batch entry and so one GetResultFromItem call; all calls of a case fill
  // the same record.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> entries;  // (first value, class value)
  // Expected obj_num after the last call, not per call.
  int32_t objects;
  // Every error and warning from all calls together, in order; an empty list demands that none was
  // logged.
  std::vector<LogLine> problems;
  // May be empty when the object count and the log say enough.
  std::function<void(const qvpipe_output_oc_t&)> check;
};

TEST_F(MemOcTest, FillingTheFamilysRecords) {
  const OcCase cases[] = {
      {"MemOC: one object per class entry, the rest dropped",
       "MemOC",
       R"({"meta_num": 4})",
       {{{11, 1}, {12, 2}, {13, 3}}, {{14, 4}, {15, 5}}},
       4,
       {{"Error", "oc detect num is over than max 4 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         // Capacity 4 meets five class entries over two calls: objects 0 to 2 come from the first
         // call, object 3 from (14, 4), and (15, 5) is dropped with one error. Both numbers rise
         // by one across the calls, hence 11 + o and 1 + o.
         for (int o = 0; o < 4; ++o) {
           const qvpipe_oc_object_t& object = oc.meta_attr[o];
           EXPECT_EQ(object.rect.left, 10);
           EXPECT_EQ(object.rect.top, 20);
           EXPECT_EQ(object.rect.right, 110);
           EXPECT_EQ(object.rect.bottom, 220);
           EXPECT_EQ(object.attr_num, 2);
           EXPECT_EQ(IntAttr(object, 0).label, 1);
           EXPECT_EQ(IntAttr(object, 0).value, 11 + o);
           EXPECT_EQ(IntAttr(object, 1).label, 2);
           EXPECT_EQ(IntAttr(object, 1).value, 1 + o);
           // Scores restart with each entry, so object 3 is position 0 of the second call and
           // scores 0.5 again.
           const float score = ClassScore(o < 3 ? o : o - 3);
           EXPECT_EQ(IntAttr(object, 0).confidence, score);
           EXPECT_EQ(IntAttr(object, 1).confidence, score);
         }
         // The source changes exactly where the second call begins, which shows that objects are
         // appended across calls.
         EXPECT_EQ(oc.meta_attr[2].source_info, &kSources[0]);
         EXPECT_EQ(oc.meta_attr[3].source_info, &kSources[1]);
       }},
      {"MemOC: an entry without class entries adds nothing",
       "MemOC",
       R"({"meta_num": 4})",
       {{}},
       0,
       {},
       nullptr},
      {"MemXRAYLIQUID: label 174 as label 2",
       "MemXRAYLIQUID",
       R"({"meta_num": 2})",
       {{{7, 8}}},
       1,
       {},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_oc_object_t& object = oc.meta_attr[0];
         ASSERT_EQ(object.attr_num, 3);
         EXPECT_EQ(IntAttr(object, 0).value, 7);
         EXPECT_EQ(IntAttr(object, 1).value, 8);
         // The third attribute repeats the class value 8 under another label and with the same
         // score, so one class entry yields three attributes here.
         EXPECT_EQ(IntAttr(object, 2).label, 174);
         EXPECT_EQ(IntAttr(object, 2).value, 8);
         EXPECT_EQ(IntAttr(object, 2).confidence, ClassScore(0));
       }},
      {"MemSALMON: unstamped objects without a rectangle, the rest dropped",
       "MemSALMON",
       R"({"obj_num": 2})",
       {{{1, 31}, {2, 32}, {3, 33}}},
       2,
       {{"Error", "oc detect num is over than max 2 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_oc_object_t& object = oc.meta_attr[1];
         // The entry does carry a rectangle and a source; this container copies the source but
         // leaves size, struct_type and the rectangle at zero.
         EXPECT_EQ(object.size, 0u);
         EXPECT_EQ(object.struct_type, 0u);
         EXPECT_EQ(object.rect.left, 0);
         EXPECT_EQ(object.rect.bottom, 0);
         EXPECT_EQ(object.source_info, &kSources[0]);
         EXPECT_EQ(IntAttr(object, 0).label, 85);
         // The class value 32 is stored, not the first value 2 of the pair.
         EXPECT_EQ(IntAttr(object, 0).value, 32);
         EXPECT_EQ(IntAttr(object, 0).confidence, ClassScore(1));
       }},
      {"MemOCATTRSINT: only the first attribute, then the capacity",
       "MemOCATTRSINT",
       R"({"obj_num": 2, "attr_num": 3})",
       {{{1, 41}, {2, 42}, {3, 43}}},
       2,
       {{"Error", "[mem_oc_attr_sint] mem_oc_attr_sint num is over than max 2 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_oc_object_t& object = oc.meta_attr[1];
         // The record has room for three attributes per object, yet one is filled: each class
         // entry becomes an object of its own, not a further attribute.
         EXPECT_EQ(object.attr_num, 1);
         EXPECT_EQ(IntAttr(object, 0).value, 42);
         EXPECT_EQ(IntAttr(object, 0).confidence, ClassScore(1));
         // Reading slot 1 is valid because attr_num 3 reserved it; zero shows that it was left
         // untouched.
         EXPECT_EQ(IntAttr(object, 1).value, 0);
         EXPECT_EQ(object.rect.right, 110);
       }},
      {"MemOCATTRSTRING: conf_len 1 keeps the first score",
       "MemOCATTRSTRING",
       R"({"obj_num": 2, "attr_num": 1, "str_len": 8, "conf_len": 1})",
       {{{0, 0x141}, {0, 0x42}, {0, 0x43}}},
       1,
       {},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_attr_string_t& attribute = StringAttr(oc.meta_attr[0]);
         // The whole entry becomes one object, with one character per class value.
         EXPECT_EQ(attribute.length, 3);
         // Only the low byte of a class value is kept, so 0x141 becomes 0x41, 'A'. The explicit
         // length 4 brings the terminating zero into the comparison.
         EXPECT_EQ(std::string(attribute.text, 4), std::string("ABC\0", 4));
         EXPECT_EQ(attribute.conf_num, 1);
         EXPECT_EQ(attribute.confs[0], Bits(ClassScore(0)));
       }},
      {"MemOCATTRSTRING: conf_len 8 keeps every score",
       "MemOCATTRSTRING",
       R"({"obj_num": 2, "attr_num": 1, "str_len": 8, "conf_len": 8})",
       {{{0, 'h'}, {0, 'e'}, {0, 'l'}, {0, 'l'}, {0, 'o'}}},
       1,
       {},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_attr_string_t& attribute = StringAttr(oc.meta_attr[0]);
         EXPECT_EQ(std::string(attribute.text, attribute.length), "hello");
         ASSERT_EQ(attribute.conf_num, 5);
         for (int i = 0; i < 5; ++i) EXPECT_EQ(attribute.confs[i], Bits(ClassScore(i)));
         // Five scores were written into room for eight, so the next slot must still be zero.
         EXPECT_EQ(attribute.confs[5], 0u);
       }},
      {"MemOCATTRSTRING: text and scores cut to their capacities",
       "MemOCATTRSTRING",
       R"({"obj_num": 1, "attr_num": 1, "str_len": 3, "conf_len": 2})",
       {{{0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}}, {{0, 'e'}}},
       1,
       {{"Error", "[mem_oc_string] string num is over than max 1 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         const qvpipe_attr_string_t& attribute = StringAttr(oc.meta_attr[0]);
         // The fourth character is cut without a log line; the single expected error belongs to
         // the second entry, which finds the only object taken.
         EXPECT_EQ(attribute.length, 3);
         EXPECT_EQ(std::string(attribute.text, 3), "abc");
         EXPECT_EQ(attribute.conf_num, 2);
         EXPECT_EQ(attribute.confs[1], Bits(ClassScore(1)));
       }},
      {"MemOCATTRSTRING: conf_len 1 without entries stores no score",
       "MemOCATTRSTRING",
       R"({"obj_num": 1, "attr_num": 1, "str_len": 3, "conf_len": 1})",
       {{}},
       1,
       {},
       [](const qvpipe_output_oc_t& oc) {
         // An entry with an empty class list still takes an object here, unlike in MemOC. The
         // score slot must stay 0, since a stored first score would be 0.5.
         EXPECT_EQ(StringAttr(oc.meta_attr[0]).length, 0);
         EXPECT_EQ(StringAttr(oc.meta_attr[0]).confs[0], 0u);
       }},
      {"MemOCMULTIATTR: one object per call, also without entries",
       "MemOCMULTIATTR",
       R"({"max_obj_num": 2, "attr_num": 2})",
       {{}, {{1, 51}, {2, 52}, {3, 53}}, {{4, 54}}},
       2,
       {{"Error", "[mem_oc_muti_attr] mem_oc_muti_attr num is over than max 2 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         // Object 0 went to the entry without classes, so the second entry lands in object 1. Its
         // classes become attributes: 51 and 52 fit, 53 is left out without a log line, and the
         // third entry causes the error.
         const qvpipe_oc_object_t& object = oc.meta_attr[1];
         EXPECT_EQ(object.attr_num, 2);
         EXPECT_EQ(IntAttr(object, 0).label, 0);
         EXPECT_EQ(IntAttr(object, 0).value, 51);
         EXPECT_EQ(IntAttr(object, 1).value, 52);
         EXPECT_EQ(IntAttr(object, 1).confidence, ClassScore(1));
         EXPECT_EQ(oc.meta_attr[0].source_info, &kSources[0]);
       }},
      {"MemOCSC: at most ten values, objects past the capacity dropped",
       "MemOCSC",
       R"({"meta_num": 1})",
       {{{0, 60},
         {0, 61},
         {0, 62},
         {0, 63},
         {0, 64},
         {0, 65},
         {0, 66},
         {0, 67},
         {0, 68},
         {0, 69},
         {0, 70},
         {0, 71}},
        {{0, 1}}},
       1,
       {{"Error", "oc detect num is over than max 1 !!!\n"}},
       [](const qvpipe_output_oc_t& oc) {
         const auto& attribute =
             *static_cast<const qvpipe_attr_multi_sint32_t*>(oc.meta_attr[0].attr_array[0]);
         // Twelve class values go in and ten are kept, although value_limit reads 64; the last one
         // kept is 69, with score 0.5 + 9 * 0.125 = 1.625.
         EXPECT_EQ(attribute.length, 10);
         EXPECT_EQ(attribute.value_limit, 64);
         EXPECT_EQ(attribute.values[9], 69);
         EXPECT_EQ(attribute.confs[9], Bits(ClassScore(9)));
       }},
  };
  for (const OcCase& c : cases) {
    SCOPED_TRACE(c.what);
    qvpipe_output_oc_t* oc = Make(c.name, c.params);
    // Drops the lines logged while making the record, so that TakeProblems below sees only what
    // filling reports.
    TakeLines();
    for (size_t e = 0; e < c.entries.size(); ++e) {
      // Running out of room is reported through the log alone; the return value stays 0 even when
      // objects are dropped.
      ASSERT_EQ(container_->GetResultFromItem(OcEntry(c.entries[e], &kSources[e]), oc), 0);
    }
    EXPECT_EQ(oc->obj_num, c.objects);
    EXPECT_EQ(TakeProblems(), c.problems);
    // Calling an empty std::function would throw, so rows with nullptr skip this step.
    if (c.check) c.check(*oc);
  }
}

TEST_F(MemOcTest, MemOcLogsEachObjectAtDebugLevel) {
  qvpipe_output_oc_t* oc = Make("MemOC", R"({"meta_num": 2})");
  TakeLines();
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{3, 9}}, nullptr), oc), 0);
  // The object number in the log counts from 1, so object 0 prints as "obj 1". The pair (3, 9)
  // appears as bold_type and sub_type, in that order.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Debug", "obj 1:\n"},
                                               {"Debug", "  rect: 10, 20, 110, 220\n"},
                                               {"Debug", "  bold_type: 3\n"},
                                               {"Debug", "  sub_type: 9\n"}}));
  qvpipe_output_oc_t* liquid = Make("MemXRAYLIQUID", R"({"meta_num": 2})");
  TakeLines();
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{3, 9}}, nullptr), liquid), 0);
  // The same entry leaves no line at any level in this container, so the debug output is
  // particular to MemOC.
  EXPECT_TRUE(TakeLines().empty());
}

// This is a null oc_result, not a result with an empty class list: MemOCATTRSTRING and
// MemOCMULTIATTR add an object for the latter but must not for the former.
TEST_F(MemOcTest, AnEntryWithoutAClassificationResultAddsNothing) {
  for (const char* name : {"MemOC", "MemXRAYLIQUID", "MemSALMON", "MemOCATTRSINT",
                           "MemOCATTRSTRING", "MemOCMULTIATTR", "MemOCSC", "MemOCSCTEXT"}) {
    SCOPED_TRACE(name);
    // One JSON text carries the size keys of the different classes, so the same parameters can
    // serve the whole loop.
    qvpipe_output_oc_t* oc = Make(name,
                                  R"({"meta_num": 2, "obj_num": 2, "max_obj_num": 2,
                                      "attr_num": 1, "str_len": 4, "conf_len": 2})");
    item_alg_t entry;
    ASSERT_EQ(container_->GetResultFromItem(entry, oc), 0);
    EXPECT_EQ(oc->obj_num, 0);
  }
}

TEST_F(MemOcTest, IntegerAttributeContainerNeedsAnAttributeCapacity) {
  // Created directly instead of through Make, because ReadParams is expected to fail and its
  // return value is what gets checked.
  container_ = CreateOperatorInstance<MemBASE>("MemOCATTRSINT", nullptr);
  rapidjson::Document params;
  params.Parse(R"({"obj_num": 3})");
  TakeLines();
  // The parameter summary goes to standard output, apart from the log, so it has to be captured
  // separately. It shows that a missing attr_num counts as 0.
  testing::internal::CaptureStdout();
  EXPECT_EQ(container_->ReadParams(params), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OC_ATTR_SINT] obj_num:3 attr_num:0\n");
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "param obj_num : 3\n"},
                                  {"Warning", "node name attr_num not found!\n"},
                                  {"Error", "[OC_ATTR_SINT] please check conf attr_num!\n"}}));
}

TEST_F(MemOcTest, StringAttributeContainerNeedsAnAttributeCapacity) {
  container_ = CreateOperatorInstance<MemBASE>("MemOCATTRSTRING", nullptr);
  rapidjson::Document params;
  // Here attr_num is present but zero, which is refused just like a missing one.
  params.Parse(R"({"obj_num": 3, "attr_num": 0, "str_len": 16})");
  TakeLines();
  testing::internal::CaptureStdout();
  EXPECT_EQ(container_->ReadParams(params), -1);
  // The string container prints the same [OC_ATTR_SINT] tag as the integer one, so the tag alone
  // does not tell which class wrote a line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OC_ATTR_SINT] obj_num:3 attr_num:0 string_len 16\n");
  EXPECT_EQ(TakeLines().back(), (LogLine{"Error", "[OC_ATTR_SINT] please check conf attr_num!\n"}));
}

TEST_F(MemOcTest, ClearingResetsCountsAndTheDocumentedPayloads) {
  qvpipe_output_oc_t* sint = Make("MemOCATTRSINT", R"({"obj_num": 2, "attr_num": 2})");
  // Before any fill, attr_num holds the capacity from the parameters.
  EXPECT_EQ(sint->meta_attr[1].attr_num, 2);
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{0, 1}}, nullptr), sint), 0);
  ASSERT_EQ(container_->ClearMem(sint), 0);
  EXPECT_EQ(sint->obj_num, 0);
  EXPECT_EQ(sint->meta_attr[0].attr_num, 0);
  // Object 1 was never filled, yet its count drops from 2 to 0: clearing covers the record's whole
  // capacity, not just the first obj_num objects.
  EXPECT_EQ(sint->meta_attr[1].attr_num, 0);

  qvpipe_output_oc_t* text =
      Make("MemOCATTRSTRING", R"({"obj_num": 2, "attr_num": 2, "str_len": 4, "conf_len": 0})");
  EXPECT_EQ(StringAttr(text->meta_attr[0]).length, 4);  // the capacity, until filled
  // With conf_len 0 there is no score array at all, so filling has to cope with a null pointer;
  // the call below runs through that case.
  EXPECT_EQ(StringAttr(text->meta_attr[0]).confs, nullptr);
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{0, 'x'}, {0, 'y'}}, nullptr), text), 0);
  // The last attribute of the last object is one the fill does not reach, so it can only be wiped
  // if clearing visits every text.
  auto* second = static_cast<qvpipe_attr_string_t*>(text->meta_attr[1].attr_array[1]);
  std::memcpy(second->text, "zzzz", 4);  // written by a later step
  ASSERT_EQ(container_->ClearMem(text), 0);
  EXPECT_EQ(text->obj_num, 0);
  // Compares all four bytes, since checking for an empty C string would miss leftovers after the
  // first zero.
  EXPECT_EQ(std::string(StringAttr(text->meta_attr[0]).text, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(second->text, 4), std::string(4, '\0'));
}

// Drains the log inside MakeScText, so its tests start with an empty log right after making a
// record.
class MemOcScTextTest : public MemOcTest {
 protected:
  qvpipe_output_oc_t* MakeScText(const char* json) {
    qvpipe_output_oc_t* oc = Make("MemOCSCTEXT", json);
    TakeLines();
    return oc;
  }
};

TEST_F(MemOcScTextTest, ClassValuesIndexTheClassTexts) {
  qvpipe_output_oc_t* oc = MakeScText(R"({"map_id": [5, 6], "map_string": ["first", "abc"]})");
  EXPECT_EQ(oc->service_type, 32);
  // Class value 1 is a position in map_string and selects "abc"; the map_id numbers 5 and 6 play
  // no part in the lookup.
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{0, 1}}, &kSources[1]), oc), 0);
  ASSERT_EQ(oc->obj_num, 1);
  const qvpipe_attr_string_t& attribute = StringAttr(oc->meta_attr[0]);
  EXPECT_EQ(attribute.length, 3);
  EXPECT_STREQ(attribute.text, "abc");
  EXPECT_EQ(attribute.text_limit, 200);
  EXPECT_EQ(attribute.confidence, ClassScore(0));
  EXPECT_EQ(oc->meta_attr[0].source_info, &kSources[1]);
  EXPECT_EQ(oc->meta_attr[0].rect.bottom, 220);

  // With two texts the valid class values are 0 and 1, so 2 and -1 are each reported and skipped
  // while the call still returns 0. The count falls from 1 to 0 because this container restarts
  // the record on each call.
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{0, 2}, {0, -1}}, nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 0) << "each call starts afresh; value 2 has no text";
  EXPECT_EQ(TakeProblems(),
            (std::vector<LogLine>{{"Error", "[MemOCSCTEXT] class value 2 has no text!\n"},
                                  {"Error", "[MemOCSCTEXT] class value -1 has no text!\n"}}));
  ASSERT_EQ(container_->GetResultFromItem(OcEntry({{0, 0}, {0, 1}}, nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 2);
  EXPECT_STREQ(StringAttr(oc->meta_attr[0]).text, "first");
  EXPECT_STREQ(StringAttr(oc->meta_attr[1]).text, "abc");
}

TEST_F(MemOcScTextTest, ListsOfUnequalSizeAreReportedButAccepted) {
  container_ = CreateOperatorInstance<MemBASE>("MemOCSCTEXT", nullptr);
  rapidjson::Document params;
  params.Parse(R"({"map_id": [1, 2], "map_string": ["a"]})");
  TakeLines();
  // Two ids against one text log an error, but reading the parameters still succeeds.
  EXPECT_EQ(container_->ReadParams(params), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Info", "param map_id_0 : 1\n"},
                {"Info", "param map_id_1 : 2\n"},
                {"Info", "param map_string_0 : a\n"},
                {"Error",
                 "[MemOCSCTEXT] map_id_list size: 2 must equal to map_string_list size: "
                 "1!\n"}}));
  params.Parse(R"({})");
  // A fresh instance keeps the lists read above out of this check. Both keys are missing, which
  // gives two warnings and no size error.
  auto other = CreateOperatorInstance<MemBASE>("MemOCSCTEXT", nullptr);
  EXPECT_EQ(other->ReadParams(params), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", "node name map_id not found!\n"},
                                               {"Warning", "node name map_string not found!\n"}}));
}

TEST_F(MemOcScTextTest, TextsAndObjectsStopAtTheRecordsRoom) {
  const std::string long_text(300, 'q');
  const std::string json = R"({"map_id": [0], "map_string": [")" + long_text + R"("]})";
  qvpipe_output_oc_t* oc = MakeScText(json.c_str());
  // One more class entry than the record's 100 objects, all selecting the same 300-character text,
  // so both limits are reached in one call.
  std::vector<std::pair<int32_t, int32_t>> many(101, {0, 0});
  ASSERT_EQ(container_->GetResultFromItem(OcEntry(many, nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 100);
  EXPECT_EQ(TakeProblems(),
            (std::vector<LogLine>{{"Error", "oc detect num is over than max 100 !!!\n"}}));
  // Index 99 is the last object, which shows that the text is cut there as well.
  const qvpipe_attr_string_t& attribute = StringAttr(oc->meta_attr[99]);
  EXPECT_EQ(attribute.length, 256);
  // Finding 256 characters means a terminating zero follows them, so the text buffer needs room
  // for 257 bytes.
  EXPECT_EQ(std::strlen(attribute.text), 256u);
  OutputRecordCapacity capacity;
  // The capacity is looked up by the record's address and must agree with the limits seen above:
  // 100 objects and 256 characters, not counting the terminator.
  ASSERT_TRUE(LookupRecordCapacity(oc, &capacity));
  EXPECT_EQ(capacity.objects, 100);
  EXPECT_EQ(capacity.text_length, 256);
}

}  // namespace
