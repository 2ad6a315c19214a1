/*
 * Checks two containers that store model feature tensors in output records: MemREID, which keeps
 * one feature per result, and MemVPFE, which keeps one feature per prompt object. A test makes a
 * record from JSON parameters, passes hand-built results to GetResultFromItem, then follows the
 * record's pointers down to the feature block and compares head, values and log lines. Fills
 * append to the record, so the order of calls within a test decides which object is examined, and
 * ClearMem starts the filling again from the first object. TakeLines drains the log, so a check
 * sees what was logged since the previous one.
 */
#include "containers/mem_feature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "dataloaders/dataloader_visual_prompt.h"
#include "qv_test/temp_dir.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;
using FeatureLines = std::vector<LogLine>;

// A classification result carrying feature tensors of c x h x w values
// start, start + 1, ...
item_alg_t TensorEntry(const std::vector<std::vector<int32_t>>& dims, const void* source,
                       float start = 0) {
  item_alg_t entry;
  // The address is kept for comparison with source_info later, and nothing in these tests reads
  // through it, which is why dropping const is harmless here.
  entry.src_object = const_cast<void*>(source);
  entry.oc_result = std::make_shared<item_oc_out_t>();
  // An empty dims list leaves a result that exists but has no tensors, the input for the "no
  // feature output" case.
  for (const auto& d : dims) {
    item_feat_t feat;
    feat.c = d[0];
    feat.h = d[1];
    feat.w = d[2];
    const size_t count =
        static_cast<size_t>(d[0]) * static_cast<size_t>(d[1]) * static_cast<size_t>(d[2]);
    // The memory comes from new[], so the pointer needs the array deleter; the default one of
    // shared_ptr<float> would call plain delete.
    feat.data = std::shared_ptr<float>(new float[count], std::default_delete<float[]>());
    for (size_t i = 0; i < count; ++i) feat.data.get()[i] = start + static_cast<float>(i);
    entry.oc_result->feats.push_back(feat);
  }
  return entry;
}

// Follows object, first attribute, payload and value without a check on the way. It needs an
// object whose first attribute is a custom one carrying this feature payload, as the two
// containers here allocate it.
const qvivs_alg_cbir_p_feat_t& FeatureOfObject(const qvpipe_oc_object_t& object) {
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  return *static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
}
// The head lies at the very start of the pfeat block and the float values follow it, so one
// pointer serves both this function and ValuesOf.
const qvpipe_feat_block_head_t& HeadOf(const qvpipe_oc_object_t& object) {
  return *reinterpret_cast<const qvpipe_feat_block_head_t*>(FeatureOfObject(object).pfeat);
}
std::vector<float> ValuesOf(const qvpipe_oc_object_t& object) {
  const qvivs_alg_cbir_p_feat_t& feature = FeatureOfObject(object);
  // length counts the head as well as the values. For 2088 bytes the 40 of the head come off, and
  // the remaining 2048 make 512 floats. A length below the head size would turn into a huge count,
  // so call this on filled objects.
  std::vector<float> values(static_cast<size_t>(feature.length - QVPIPE_FEAT_BLOCK_HEAD_SIZE) / 4);
  std::memcpy(values.data(), feature.pfeat + QVPIPE_FEAT_BLOCK_HEAD_SIZE, values.size() * 4);
  return values;
}
// Uses the same start + i rule as TensorEntry. The values are small whole numbers, which float
// holds exactly, so plain equality is enough in the comparisons.
std::vector<float> ValueRamp(size_t count, float start) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
  return values;
}

class MemFeatureTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_oc_t* Make(const char* name, const char* json) {
    // The cast is unchecked: name must be a container whose record is a qvpipe_output_oc_t.
    return static_cast<qvpipe_output_oc_t*>(MakeRecord(name, json));
  }
  // Distinct addresses to pass as sources; their contents do not matter.
  int sources_[4] = {};
};

TEST_F(MemFeatureTest, ReidRecordsAsAllocated) {
  auto* oc = Make("MemREID", R"({"meta_num": 2, "feature_size": 2048, "feature_version": 3})");
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->service_type, 15);
  EXPECT_EQ(oc->obj_num, 0);
  // Goes up to meta_num rather than obj_num, which is still 0: the objects and their blocks exist
  // before the first fill.
  for (int i = 0; i < 2; ++i) {
    const qvpipe_oc_object_t& object = oc->meta_attr[i];
    EXPECT_EQ(object.size, 128u);
    EXPECT_EQ(object.struct_type, 7u);
    ASSERT_EQ(object.attr_num, 1);
    const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
    EXPECT_EQ(attribute->size, 32u);
    EXPECT_EQ(attribute->struct_type, 6u);
    EXPECT_EQ(attribute->label, 44);
    const auto* output = static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attribute->payload);
    EXPECT_EQ(output->size, 128u);
    EXPECT_EQ(output->kind, 1u);
    EXPECT_EQ(output->value->size, 128u);
    // 2048 value bytes plus the 40-byte head. MemREID sets this at allocation, before a tensor has
    // arrived.
    EXPECT_EQ(output->value->length, 2088);
    const qvpipe_feat_block_head_t& head = HeadOf(object);
    EXPECT_EQ(head.length, 2088u);
    EXPECT_EQ(head.kind, 1u);
    EXPECT_EQ(head.flag, 1);
    EXPECT_EQ(head.version, 3);
    EXPECT_EQ(head.value_bytes, 2048u);
  }
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(oc, &capacity));
  EXPECT_EQ(capacity.objects, 2);
  EXPECT_EQ(capacity.attributes, 1);
}

TEST_F(MemFeatureTest, ReidStoresTheValuesAfterTheHead) {
  auto* oc = Make("MemREID", R"({"meta_num": 2, "feature_size": 2048, "feature_version": 3})");
  // 1 x 1 x 512 floats are 2048 bytes, exactly the configured feature_size, so neither the smaller
  // nor the larger path is taken.
  ASSERT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 512}}, &sources_[1], 5), oc), 0);
  ASSERT_EQ(oc->obj_num, 1);
  EXPECT_EQ(FeatureOfObject(oc->meta_attr[0]).length, 2088);
  EXPECT_EQ(ValuesOf(oc->meta_attr[0]), ValueRamp(512, 5));
  EXPECT_EQ(oc->meta_attr[0].source_info, &sources_[1]);
  EXPECT_EQ(HeadOf(oc->meta_attr[0]).version, 3);
  // A smaller tensor: length tells the bytes in use, the head stays.
  ASSERT_EQ(container_->GetResultFromItem(TensorEntry({{2, 4, 4}}, &sources_[2]), oc), 0);
  // 2 x 4 x 4 is 32 floats or 128 bytes, and the head brings it to 168. The head's value_bytes
  // keeps telling the room of the block, 2048.
  EXPECT_EQ(FeatureOfObject(oc->meta_attr[1]).length, 168);
  EXPECT_EQ(HeadOf(oc->meta_attr[1]).value_bytes, 2048u);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(MemFeatureTest, ReidReallocatesOrRefusesALargerFeature) {
  struct Case {
    const char* params;
    int32_t result;
    FeatureLines lines;
    int32_t feature_size;
  };
  // The tensor is 2048 bytes against room for 1024 in each case. Reallocation has to be asked for:
  // leaving "reallocate_feature" out gives the same refusal as setting it to 0.
  const Case cases[] = {
      {R"({"meta_num": 2, "feature_size": 1024, "reallocate_feature": 1})",
       0,
       {{"Warning",
         "model output feature size: 2048 is not equal to the default size 1024, reallocate it to "
         "2048\n"}},
       2048},
      {R"({"meta_num": 2, "feature_size": 1024, "reallocate_feature": 0})",
       -1,
       {{"Error", "feat size out of range, 2048 > 1024!\n"}},
       1024},
      {R"({"meta_num": 2, "feature_size": 1024})",
       -1,
       {{"Error", "feat size out of range, 2048 > 1024!\n"}},
       1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto* oc = Make("MemREID", c.params);
    EXPECT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 512}}, &sources_[0], 1), oc),
              c.result);
    EXPECT_EQ(TakeLines(), c.lines);
    // FeatureSize belongs to the derived class. The cast holds because Make was called with
    // "MemREID" just above.
    auto& reid = static_cast<MemREID&>(*container_);
    // A successful reallocation also raises the container's own size to 2048, while a refusal
    // leaves it at 1024.
    EXPECT_EQ(reid.FeatureSize(), c.feature_size);
    if (c.result != 0) {
      EXPECT_EQ(oc->obj_num, 0);
      continue;
    }
    ASSERT_EQ(oc->obj_num, 1);
    EXPECT_EQ(ValuesOf(oc->meta_attr[0]), ValueRamp(512, 1));
    EXPECT_EQ(HeadOf(oc->meta_attr[0]).value_bytes, 2048u);
    EXPECT_EQ(HeadOf(oc->meta_attr[0]).length, 2088u);
    // The next record still holds the old block: reallocated at its fill.
    ASSERT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 512}}, &sources_[0], 9), oc), 0);
    // The single line is the warning for this object's own block. The container's size had already
    // grown with the first fill, so the decision must look at the block being filled and not at
    // that size alone.
    EXPECT_EQ(TakeLines().size(), 1u);
    EXPECT_EQ(ValuesOf(oc->meta_attr[1]), ValueRamp(512, 9));
    // A record whose block already fits is not reallocated.
    container_->ClearMem(oc);
    // After ClearMem the fill goes to object 0 again, whose block grew to 2048 bytes earlier;
    // clearing keeps that larger block.
    ASSERT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 512}}, &sources_[0], 2), oc), 0);
    EXPECT_TRUE(TakeLines().empty());
  }
}

TEST_F(MemFeatureTest, ReidLabelsTensorsAndCapacity) {
  auto* oc = Make("MemREID", R"({"meta_num": 1, "feature_size": 64, "custom_attr_label": 50})");
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(oc->meta_attr[0].attr_array[0]);
  EXPECT_EQ(attribute->label, 44);  // at allocation
  EXPECT_EQ(container_->GetResultFromItem(TensorEntry({}, &sources_[0]), oc), 0);
  EXPECT_EQ(TakeLines(), (FeatureLines{{"Warning", "no feature output!\n"}}));
  EXPECT_EQ(oc->obj_num, 0);
  // The configured label replaces the 44 from allocation during the first GetResultFromItem call,
  // even though that call stored no feature.
  EXPECT_EQ(attribute->label, 50);
  // With two tensors the first one is stored and the other is ignored with a warning: four values
  // from 7, not eight.
  EXPECT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 4}, {1, 1, 8}}, &sources_[0], 7), oc),
            0);
  EXPECT_EQ(TakeLines(),
            (FeatureLines{{"Warning", "multi feature vector per object is not supported!\n"}}));
  ASSERT_EQ(oc->obj_num, 1);
  EXPECT_EQ(ValuesOf(oc->meta_attr[0]), ValueRamp(4, 7));
  // Beyond "meta_num": dropped.
  EXPECT_EQ(container_->GetResultFromItem(TensorEntry({{1, 1, 4}}, &sources_[0]), oc), 0);
  EXPECT_EQ(TakeLines(), (FeatureLines{{"Error", "oc detect num is over than max 1 !!!\n"}}));
  EXPECT_EQ(oc->obj_num, 1);
}

TEST_F(MemFeatureTest, ReidWithoutAVersionWritesZero) {
  auto* oc = Make("MemREID", R"({"meta_num": 1, "feature_size": 16})");
  EXPECT_EQ(HeadOf(oc->meta_attr[0]).version, 0);
  EXPECT_EQ(HeadOf(oc->meta_attr[0]).value_bytes, 16u);
}

// ---- MemVPFE ----

class MemVpfeTest : public MemFeatureTest {
 public:
  // A detection object whose attributes are an integer one and prompt
  // information records of the given values (the last one counts).
  qvpipe_od_object_t* Prompt(std::vector<uint32_t> values) {
    auto object = std::make_unique<qvpipe_od_object_t>();
    std::memset(object.get(), 0, sizeof(*object));
    auto pointers = std::make_unique<std::vector<void*>>();
    // The decoy has the prompt label but an integer type. A container that matched on the label
    // alone would take it for a custom attribute and read a payload that is not there. With an
    // empty values list it is the sole attribute.
    auto decoy = std::make_unique<qvpipe_attr_sint32_t>();
    decoy->struct_type = QVPIPE_ATTR_TYPE_SINT32;
    decoy->label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
    pointers->push_back(decoy.get());
    for (uint32_t value : values) {
      // The prompt value sits in word 4 of the information record, at byte offset 16; the other
      // words stay zero.
      auto info = std::make_unique<std::array<uint32_t, 32>>();
      info->fill(0);
      (*info)[4] = value;
      auto attribute = std::make_unique<qvpipe_attr_custom_t>();
      std::memset(attribute.get(), 0, sizeof(*attribute));
      attribute->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attribute->label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
      attribute->payload = info->data();
      pointers->push_back(attribute.get());
      infos_.push_back(std::move(info));
      attributes_.push_back(std::move(attribute));
    }
    // Taken after the last push_back, because growth of the vector would move its storage and
    // leave attr_array dangling.
    object->attr_array = pointers->data();
    object->attr_num = static_cast<int32_t>(pointers->size());
    // Moving the owners does not move what they own, so the raw pointers stored above stay valid.
    decoys_.push_back(std::move(decoy));
    arrays_.push_back(std::move(pointers));
    objects_.push_back(std::move(object));
    return objects_.back().get();
  }
  // A batch entry whose work record carries the prompts.
  item_alg_t Entry(const std::vector<int32_t>& dims, std::vector<void*> prompts,
                   bool with_data = true) {
    // The entry's source is null on purpose: the source_info checked later has to come from the
    // prompt objects.
    item_alg_t entry = TensorEntry({dims}, nullptr, 0);
    // entry.item is a raw pointer, so the work record is owned by the fixture and outlives the
    // returned entry.
    items_.push_back(std::make_unique<item_in_t>());
    if (with_data) {
      auto data = std::make_shared<VisualPromptData>();
      data->obj_info = std::move(prompts);
      items_.back()->custom_data = data;
    }
    entry.item = items_.back().get();
    return entry;
  }

 protected:
  // These vectors own what the raw pointers in prompts and entries refer to, until the fixture
  // ends. They may grow freely, since growth moves the unique_ptrs and not their targets.
  std::vector<std::unique_ptr<qvpipe_od_object_t>> objects_;
  std::vector<std::unique_ptr<std::vector<void*>>> arrays_;
  std::vector<std::unique_ptr<qvpipe_attr_sint32_t>> decoys_;
  std::vector<std::unique_ptr<std::array<uint32_t, 32>>> infos_;
  std::vector<std::unique_ptr<qvpipe_attr_custom_t>> attributes_;
  std::vector<std::unique_ptr<item_in_t>> items_;
};

TEST_F(MemVpfeTest, OneObjectPerPromptFromItsPlane) {
  qv_test::TempDir dir;
  // The container writes empty_embedding.dat under a relative name, so the working directory
  // decides where it lands. Being declared after dir, cwd is destroyed before it.
  qv_test::ScopedWorkingDir cwd(dir.path());
  auto* oc = Make("MemVPFE", R"({"meta_num": 4, "feature_size": 1024, "feature_version": 258})");
  EXPECT_EQ(HeadOf(oc->meta_attr[0]).length, 0u);  // zero until a fill
  auto* a = Prompt({7});
  // Carries two information records; the later value, 8, is the one expected in the head.
  auto* b = Prompt({1, 8});
  auto* c = Prompt({9});
  // Four planes for three prompts. A plane of 16 x 16 floats is 1024 bytes, which matches
  // feature_size; the fourth plane is left over and makes no object.
  ASSERT_EQ(container_->GetResultFromItem(Entry({4, 16, 16}, {a, b, c}), oc), 0);
  EXPECT_TRUE(TakeLines().empty());
  ASSERT_EQ(oc->obj_num, 3);
  const void* expected_sources[] = {a, b, c};
  const uint32_t expected_prompts[] = {7, 8, 9};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const qvpipe_oc_object_t& object = oc->meta_attr[i];
    EXPECT_EQ(object.source_info, expected_sources[i]);
    EXPECT_EQ(FeatureOfObject(object).length, 1064);
    // The tensor's values run on across planes, so plane i starts at 256 * i: 0, 256 and 512. A
    // wrong plane offset would show at once.
    EXPECT_EQ(ValuesOf(object), ValueRamp(256, 256.0f * static_cast<float>(i)));
    const qvpipe_feat_block_head_t& head = HeadOf(object);
    EXPECT_EQ(head.length, 1064u);
    EXPECT_EQ(head.prompt, expected_prompts[i]);
    EXPECT_EQ(head.version, 258);
    EXPECT_EQ(head.value_bytes, 1024u);
    EXPECT_EQ(head.kind, 1u);
  }
  EXPECT_FALSE(std::ifstream("empty_embedding.dat").good());  // switch off
}

TEST_F(MemVpfeTest, TheEmptyPromptsEmbeddingIsWrittenOnce) {
  qv_test::TempDir dir;
  qv_test::ScopedWorkingDir cwd(dir.path());
  auto* oc = Make("MemVPFE",
                  R"({"meta_num": 8, "feature_size": 1024, "feature_version": 770,
                      "enable_generate_empty_embedding": 1})");
  ASSERT_EQ(container_->GetResultFromItem(
                Entry({4, 16, 16}, {Prompt({1}), Prompt({2}), Prompt({3})}), oc),
            0);
  EXPECT_EQ(oc->obj_num, 3);
  // Version 770 is 0x0302, stored low byte first as 02 03. The explicit length of 2 gives the
  // string its size without relying on a terminator.
  std::string expected("\x02\x03", 2);
  // The plane written is the one after the last prompt's: three prompts use planes 0 to 2, and
  // plane 3 starts at 3 * 256 = 768.
  const std::vector<float> plane = ValueRamp(256, 768);
  expected.append(reinterpret_cast<const char*>(plane.data()), 1024);
  EXPECT_EQ(qv_test::ReadFileText(dir.path() + "/empty_embedding.dat"), expected);
  // Once: a later fill leaves the file alone.
  std::remove("empty_embedding.dat");
  // There are planes to spare here too, so a missing file shows that the container dropped the
  // switch after its successful write.
  ASSERT_EQ(container_->GetResultFromItem(Entry({4, 16, 16}, {Prompt({1})}), oc), 0);
  EXPECT_FALSE(std::ifstream("empty_embedding.dat").good());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(MemVpfeTest, RefusedInputs) {
  qv_test::TempDir dir;
  qv_test::ScopedWorkingDir cwd(dir.path());
  struct Case {
    const char* what;
    const char* params;
    // A function rather than a ready entry, because the prompts and work record must be made in
    // the running fixture, which owns them.
    std::function<item_alg_t(MemVpfeTest*)> entry;
    int32_t result;
    FeatureLines lines;
    int32_t objects;
  };
  const char* kPlain = R"({"meta_num": 8, "feature_size": 1024})";
  const char* kSwitch = R"({"meta_num": 8, "feature_size": 1024,
                            "enable_generate_empty_embedding": 1})";
  const Case cases[] = {
      {"no custom data",
       kPlain,
       [](MemVpfeTest* t) {
         return t->Entry({4, 16, 16}, {}, false);
       },
       -7002,
       {{"Error", "[GetResultFromItem]custom_data info is null\n"}},
       0},
      {"no prompt objects",
       kPlain,
       [](MemVpfeTest* t) {
         return t->Entry({4, 16, 16}, {});
       },
       -7002,
       {{"Error", "[GetResultFromItem] obj_info is null\n"}},
       0},
      {"a prompt without prompt information",
       kPlain,
       [](MemVpfeTest* t) {
         // The second prompt holds nothing but the decoy. The first was stored before the failure
         // and is not taken back, hence one object.
         return t->Entry({4, 16, 16}, {t->Prompt({1}), t->Prompt({})});
       },
       -7002,
       {{"Error", "[GetResultFromItem]prompt info is null\n"}},
       1},
      {"a plane of another size",
       kPlain,
       [](MemVpfeTest* t) {
         // An 8 x 8 plane is 256 bytes. MemVPFE wants the exact plane size, so a smaller plane is
         // refused, where MemREID accepts a smaller tensor.
         return t->Entry({4, 8, 8}, {t->Prompt({1})});
       },
       -1,
       {{"Error", "[GetResultFromItem]feat size out of range, 256 > 1024!\n"}},
       0},
      {"no feature tensor",
       kPlain,
       [](MemVpfeTest* t) {
         item_alg_t entry = t->Entry({4, 16, 16}, {t->Prompt({1})});
         entry.oc_result->feats.clear();
         return entry;
       },
       0,
       {{"Warning", "no feature output!\n"}},
       0},
      {"more prompts than planes, with the switch",
       kSwitch,
       [](MemVpfeTest* t) {
         // Two prompts use both planes. The switch needs one more plane for the empty prompt, so
         // the equal count, 2 >= 2, is already refused.
         return t->Entry({2, 16, 16}, {t->Prompt({1}), t->Prompt({2})});
       },
       -2,
       {{"Error",
         "[GetResultFromItem]No empty prompt output, prompt_num 2 >= vp_feat.channel 2\n"}},
       1},
      {"more prompts than planes, without it",
       kPlain,
       [](MemVpfeTest* t) {
         // Prompt 0 takes the one plane and is stored; index 1 then has none.
         return t->Entry({1, 16, 16}, {t->Prompt({1}), t->Prompt({2})});
       },
       -1,
       {{"Error", "[GetResultFromItem]No feature plane for prompt 1, vp_feat.channel 1\n"}},
       1},
      {"more prompts than objects",
       R"({"meta_num": 1, "feature_size": 1024})",
       [](MemVpfeTest* t) {
         // Planes suffice but the record has one object, so the second prompt is dropped with a
         // log line and the result is still 0.
         return t->Entry({3, 16, 16}, {t->Prompt({1}), t->Prompt({2})});
       },
       0,
       {{"Error", "oc detect num is over than max 1 !!!\n"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* oc = Make("MemVPFE", c.params);
    EXPECT_EQ(container_->GetResultFromItem(c.entry(this), oc), c.result);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(oc->obj_num, c.objects);
  }
}

TEST_F(MemVpfeTest, AnUnwritableEmbeddingFile) {
  qv_test::TempDir dir;
  qv_test::ScopedWorkingDir cwd(dir.path());
  // A directory of that name cannot be opened as a file, whoever runs.
  ASSERT_EQ(mkdir("empty_embedding.dat", 0700), 0);
  auto* oc = Make("MemVPFE", R"({"meta_num": 4, "feature_size": 1024,
                                 "enable_generate_empty_embedding": 1})");
  // A failed open makes the whole call fail with -2, the same code as for a missing empty-prompt
  // plane.
  EXPECT_EQ(container_->GetResultFromItem(Entry({4, 16, 16}, {Prompt({1})}), oc), -2);
  EXPECT_EQ(TakeLines(),
            (FeatureLines{{"Error", "[GetResultFromItem]failed open empty_embedding.dat"}}));
  // The switch stays set: the next fill tries again.
  rmdir("empty_embedding.dat");
  container_->ClearMem(oc);
  EXPECT_EQ(container_->GetResultFromItem(Entry({4, 16, 16}, {Prompt({1})}), oc), 0);
  EXPECT_TRUE(std::ifstream("empty_embedding.dat").good());
}

}  // namespace
