// Every loader over seeded random host records: counts that disagree with
// each other, negative counts, null arrays and links, odd sizes and kinds.
// A loader may refuse or skip, never read outside what the records declare
// (the address checker watches) nor hand out an object the records do not
// count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dataloader_fixture.h"

namespace {

using loader_test::LoaderFixture;
using loader_test::RecordStore;
using qv_test::LoaderInput;

// Fills a LoaderInput with random records whose links may be null and whose counts may be wrong,
// and notes which addresses a loader may name as a record's source. All draws come from one
// generator in sequence, so a failing seed can be run again, but adding or moving one draw changes
// everything drawn after it. What the store keeps must outlive the input and the records loaded
// from it. handed_ is not cleared between builds, so one builder should serve one input.
class RobustInputBuilder {
 public:
  RobustInputBuilder(uint32_t seed, std::shared_ptr<RecordStore> store)
      : rng_(seed), store_(std::move(store)) {}

  // Addresses a loader may hand out as a record's source.
  const std::set<const void*>& handed() const { return handed_; }

  // Most record kinds turn up in about one input of three, so a loader meets missing, single and
  // combined inputs. The last draw may put an od_out entry with a null pointer, which is a
  // different case from having no entry.
  LoaderInput Build() {
    LoaderInput input;
    if (Chance(3)) input.Put("frame", Picture());
    if (Chance(3)) input.Put("frame_improc", Picture());
    if (Chance(3)) input.Put("od_out", Od());
    if (Chance(3)) input.Put("oc_out", Oc());
    if (Chance(3)) input.Put("func_out", Func());
    if (Chance(3)) input.Put("com_obj_out", ComObj());
    if (Chance(3)) input.Put("ot_out", Mot());
    if (Chance(3)) input.Put("cache_out", Cache());
    if (Chance(3)) input.Put("frame_rect", Rects());
    if (Chance(4)) input.Put("per_frame_info", PerFrame());
    if (Chance(3)) input.Put("multidata_out", Multidata());
    if (Chance(8)) input.Put("od_out", nullptr, "second");
    return input;
  }

 private:
  bool Chance(int one_in) { return Below(one_in) == 0; }
  // Gives 0 to bound - 1. The bound must be above zero: zero would divide by zero, and a negative
  // one would become a huge unsigned number. Taking the remainder of the raw generator output,
  // rather than using a standard distribution, gives the same numbers with every standard library.
  int32_t Below(int32_t bound) {
    return static_cast<int32_t>(rng_() % static_cast<uint32_t>(bound));
  }
  // A count for an array of `made` elements: the right one mostly, else
  // smaller, negative or zero (never more than was made: the host's count
  // is the array's length).
  int32_t CountFor(size_t made) {
    const int32_t m = static_cast<int32_t>(made);
    // For three elements, one draw in five gives -1 to -3, one in five gives 0 to 2, and three in
    // five give 3.
    switch (Below(5)) {
      case 0:
        return -1 - Below(3);
      case 1:
        // Below(0) would divide by zero, so an empty array keeps the count 0.
        return m == 0 ? 0 : Below(m);
      default:
        return m;
    }
  }
  // Gives value-initialized elements, or null when count is 0 and in one case of eight otherwise.
  // Callers still draw their count from the number they asked for, so a null array can stand
  // beside a positive count.
  template <typename T>
  T* Array(size_t count) {
    return count == 0 || Chance(8) ? nullptr : store_->KeepArray(std::vector<T>(count));
  }
  // Accepts the addresses of the first count elements only. If five objects were made and the
  // count says 2, a loader that names the third fails the test. A negative count accepts nothing,
  // and count must not exceed the array's real length.
  template <typename T>
  void Hand(const T* array, int32_t count) {
    for (int32_t i = 0; array != nullptr && i < count; ++i) handed_.insert(array + i);
  }
  qvpipe_rect_s16_t Rect() {
    // Values run from -100 to 2099 and are drawn independently, so left may lie beyond right and a
    // corner may fall outside the picture.
    const auto v = [&] { return static_cast<int16_t>(Below(2200) - 100); };
    return {v(), v(), v(), v()};
  }
  uint32_t AttrKind() {
    // The four plain numbers take the integer layout in Attribute(), since only the custom kind
    // has a branch of its own there.
    static const uint32_t kKinds[] = {
        QVPIPE_ATTR_TYPE_SINT32, QVPIPE_ATTR_TYPE_CUSTOM, 4, 6, 0, 99};
    return kKinds[Below(static_cast<int32_t>(sizeof(kKinds) / sizeof(kKinds[0])))];
  }

  std::shared_ptr<qvvis_pic_v2_t> Picture() {
    static const int32_t kSides[] = {-5, 0, 1, 64, 1920};
    // Sides of -5 and 0 give pictures without any area, and the last argument runs from -1 to 2.
    // The three arguments may be evaluated in any order, so two compilers can build different
    // pictures from one seed.
    auto picture = qv_test::LoaderPicture(kSides[Below(5)], kSides[Below(5)], Below(4) - 1);
    picture->color_space = static_cast<int32_t>(Below(30));
    if (Chance(2)) picture->extension = Extension();
    return picture;
  }
  // Builds an extension with up to three feature items, in which the version, the item count, the
  // list pointer, the items and their lengths can each be off independently of the others.
  qvivs_pic_ext_tag* Extension() {
    qvivs_pic_ext_tag ext{};
    ext.version = Chance(4) ? 1 : 2;
    const size_t made = static_cast<size_t>(Below(4));
    std::vector<const qvivs_extra_data_tag*> items(made);
    for (auto& item : items) {
      // A skipped item stays null inside the list, while the count may still include it.
      if (Chance(4)) continue;
      qvivs_extra_feature_tag feature{};
      feature.kind = Chance(2) ? QVIVS_EXTRA_DATA_FEATURE : Below(50);
      // Yields 0, 6, 40, 46, 80 or 86 bytes, so the length is not always a multiple of 40.
      const int32_t bytes = Below(3) * 40 + Below(2) * 6;
      feature.data = store_->KeepArray(std::vector<uint8_t>(static_cast<size_t>(bytes), 0x41));
      // Only the declared length is negated; the data keeps its real size. 46 bytes may be
      // declared as -46, while 0 stays 0.
      feature.length = Chance(6) ? -bytes : bytes;
      item = reinterpret_cast<const qvivs_extra_data_tag*>(store_->Keep(feature));
    }
    ext.extra_num = CountFor(made);
    ext.extra_data = made == 0 || Chance(8) ? nullptr : store_->KeepArray(std::move(items));
    return store_->Keep(ext);
  }

  std::shared_ptr<qvpipe_output_od_t> Od() {
    qvpipe_output_od_t od{};
    // A size of 0 lets a loader that checks the record's size refuse it, although everything
    // behind it is filled in.
    od.size = Chance(8) ? 0 : QVPIPE_OUTPUT_OD_SIZE;
    od.struct_type = QVPIPE_STRUCT_TYPE_OD;
    const size_t made = static_cast<size_t>(Below(5));
    od.objects = Array<qvpipe_od_object_t>(made);
    for (size_t i = 0; od.objects != nullptr && i < made; ++i) {
      od.objects[i] = qv_test::OdObject(Rect(), Below(10), 0.5f);
    }
    od.num = CountFor(made);
    // Uses the drawn count, not the number made, so objects beyond od.num exist in memory but are
    // not accepted as sources.
    Hand(od.objects, od.num);
    const size_t features = static_cast<size_t>(Below(6));
    od.feat_list = Array<qvpipe_feat_map_t>(features);
    for (size_t f = 0; od.feat_list != nullptr && f < features; ++f) {
      qvpipe_feat_map_t& entry = od.feat_list[f];
      entry.size = QVPIPE_FEAT_MAP_SIZE;
      const size_t tensors = static_cast<size_t>(Below(3));
      entry.tensors = Array<qvpipe_tensor_t>(tensors);
      for (size_t t = 0; entry.tensors != nullptr && t < tensors; ++t) {
        qvpipe_tensor_t& tensor = entry.tensors[t];
        tensor.size = QVPIPE_TENSOR_SIZE;
        tensor.height = Below(3);
        tensor.width = Below(4);
        tensor.stride = tensor.width;
        tensor.channels = Below(3);
        // At most 2 * 3 * 2 = 12 floats, and often 0 because any of the three sides may be 0. This
        // must be computed before the height is negated below: a negative product cast to size_t
        // would ask for an enormous vector.
        const size_t values = static_cast<size_t>(tensor.height * tensor.width * tensor.channels);
        tensor.data = Chance(6) ? nullptr : store_->KeepArray(std::vector<float>(values, 1.0f));
        // The buffer still matches the positive height, so only the declared shape is wrong.
        if (Chance(8)) tensor.height = -tensor.height;
      }
      entry.tensor_num = CountFor(tensors);
    }
    od.feat_count = CountFor(features);
    return loader_test::Share(store_, store_->Keep(od));
  }

  // An attribute of a random kind, laid out as its kind says: a custom
  // attribute's payload is null or a feature output. The feature loader
  // takes every attribute of its stream for a custom one, so the other kinds
  // leave the payload's place zero.
  void* Attribute() {
    const uint32_t kind = AttrKind();
    // Big enough for the largest attribute kind a reader may take it for.
    std::vector<uint8_t> bytes(256, 0);
    // One custom attribute in four keeps a null payload. The others point at a feature output,
    // which may in turn lack its block or have a block with a wrong length.
    if (kind == QVPIPE_ATTR_TYPE_CUSTOM) {
      qvpipe_attr_custom_t attribute{};
      attribute.size = QVPIPE_ATTR_CUSTOM_SIZE;
      attribute.struct_type = kind;
      attribute.label = Below(8);
      if (!Chance(4)) {
        loader_test::FeatureBlock block =
            loader_test::MakeFeatureBlock(loader_test::Ramp(static_cast<size_t>(Below(4)), 1.0f));
        // Gives -3 up to four less than the head size, so the declared length cannot even cover
        // the block's own head.
        if (Chance(4)) block.length = Below(QVPIPE_FEAT_BLOCK_HEAD_SIZE) - 3;
        attribute.payload = loader_test::FeatureOutput(store_.get(), Chance(4) ? nullptr : &block);
      }
      std::memcpy(bytes.data(), &attribute, sizeof(attribute));
    } else {
      qvpipe_attr_sint32_t attribute{};
      // The wrong size is only declared; the kept buffer is 256 bytes either way.
      attribute.size = Chance(6) ? 8 : QVPIPE_ATTR_SINT32_SIZE;
      attribute.struct_type = kind;
      attribute.label = Below(8);
      attribute.value = 0;
      std::memcpy(bytes.data(), &attribute, sizeof(attribute));
    }
    return store_->KeepArray(std::move(bytes));
  }
  void** Attributes(size_t made) {
    std::vector<void*> pointers(made);
    // Null entries are mixed in with real ones, and the list as a whole may be null too, so a
    // reader has to check both levels.
    for (auto& pointer : pointers) pointer = Chance(5) ? nullptr : Attribute();
    return made == 0 || Chance(8) ? nullptr : store_->KeepArray(std::move(pointers));
  }

  // An oc object's own address is not accepted as a source; only the od object behind its
  // source_info is. The attributes hang both on the objects and on the record itself, with
  // separately drawn counts.
  std::shared_ptr<qvpipe_output_oc_t> Oc() {
    qvpipe_output_oc_t oc{};
    oc.size = QVPIPE_OUTPUT_OC_SIZE;
    oc.struct_type = QVPIPE_STRUCT_TYPE_OC;
    const size_t made = static_cast<size_t>(Below(4));
    oc.meta_attr = Array<qvpipe_oc_object_t>(made);
    for (size_t i = 0; oc.meta_attr != nullptr && i < made; ++i) {
      qvpipe_oc_object_t& object = oc.meta_attr[i];
      object.size = QVPIPE_OC_OBJECT_SIZE;
      object.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
      object.rect = Rect();
      const size_t attributes = static_cast<size_t>(Below(4));
      object.attr_array = Attributes(attributes);
      object.attr_num = CountFor(attributes);
      if (Chance(2)) {
        object.source_info = store_->Keep(qv_test::OdObject(Rect(), 1, 0.5f));
        handed_.insert(object.source_info);
      }
    }
    oc.obj_num = CountFor(made);
    const size_t own = static_cast<size_t>(Below(3));
    oc.attr_array = Attributes(own);
    oc.attr_num = CountFor(own);
    return loader_test::Share(store_, store_->Keep(oc));
  }

  std::shared_ptr<qvpipe_output_func_ocr_t> Func() {
    qvpipe_output_func_ocr_t func{};
    func.size = 128;
    const size_t made = static_cast<size_t>(Below(4));
    func.objects = Array<qvpipe_func_ocr_object_t>(made);
    for (size_t i = 0; func.objects != nullptr && i < made; ++i) {
      func.objects[i] = qv_test::FuncObject(Rect(), Below(10), 0.5f);
      // Runs from -1 to 4 and is drawn apart from the object's rectangle, so a point count can be
      // negative or zero.
      func.objects[i].point_num = Below(6) - 1;
    }
    func.obj_num = CountFor(made);
    Hand(func.objects, func.obj_num);
    func.image_flag = Below(3);
    // The shared pointer from Picture() dies at the end of this statement, so the record has to
    // point at what the store keeps.
    func.picture = Chance(2) ? store_->Keep(*Picture()) : nullptr;
    return loader_test::Share(store_, store_->Keep(func));
  }

  std::shared_ptr<qvpipe_output_com_obj_t> ComObj() {
    qvpipe_output_com_obj_t record{};
    const size_t made = static_cast<size_t>(Below(4));
    record.objects = Array<qvpipe_com_obj_t>(made);
    for (size_t i = 0; record.objects != nullptr && i < made; ++i) {
      const qvpipe_rect_s16_t r = Rect();
      // The object gets just two points, the opposite corners of a random rectangle, which may be
      // in the wrong order or the same.
      record.objects[i] = qv_test::ComObject({{r.left, r.top}, {r.right, r.bottom}}, Below(10));
    }
    record.obj_num = CountFor(made);
    Hand(record.objects, record.obj_num);
    return loader_test::Share(store_, store_->Keep(record));
  }

  std::shared_ptr<qvpipe_output_mot_fused_t> Mot() {
    qvpipe_output_mot_fused_t record{};
    const size_t made = static_cast<size_t>(Below(4));
    record.entries = Array<qvpipe_mot_entry_t>(made);
    for (size_t i = 0; record.entries != nullptr && i < made; ++i) {
      // The entry itself stays in the array with a null object, and obj_num may still count it.
      if (Chance(4)) continue;
      qvpipe_mot_object_t object{};
      object.state = Below(2);
      const qvpipe_rect_s16_t r = Rect();
      object.rect.left = r.left;
      object.rect.top = r.top;
      object.rect.right = r.right;
      object.rect.bottom = r.bottom;
      record.entries[i].object = store_->Keep(object);
    }
    record.obj_num = CountFor(made);
    // Here the source is the object behind an entry, not the entry. Null objects are inserted as
    // well, which changes nothing because the test skips records with a null source before it
    // looks in the set.
    for (int32_t i = 0; record.entries != nullptr && i < record.obj_num; ++i) {
      handed_.insert(record.entries[i].object);
    }
    return loader_test::Share(store_, store_->Keep(record));
  }

  std::shared_ptr<qvpipe_output_cache_t> Cache() {
    std::vector<qvpipe_rect_s16_t> rects(static_cast<size_t>(Below(3)));
    for (auto& rect : rects) rect = Rect();
    auto record =
        qv_test::CacheRecord(Chance(4) ? nullptr : Picture(), rects, Below(3), Below(3), Below(3));
    // The record sees its frame as const, but the cuts below have to write through it.
    auto* frame = const_cast<qvpipe_cache_frame_t*>(record->frame);
    // Cuts the chain at one link at most: the frame, the list pointer, or the list it points to.
    // The rectangle count has to be written before that last link is cleared, as the write goes
    // through it.
    if (Chance(6)) {
      record->frame = nullptr;
    } else if (Chance(5)) {
      frame->rect_list = nullptr;
    } else {
      (*frame->rect_list)->rect_num = CountFor(rects.size());
      if (Chance(6)) *frame->rect_list = nullptr;
    }
    return record;
  }

  std::shared_ptr<qvpipe_rect_tag> Rects() {
    std::vector<qvivs_text_rect_tag> rects(static_cast<size_t>(Below(3)));
    for (auto& rect : rects) {
      rect = {{static_cast<int16_t>(Below(1100)), static_cast<int16_t>(Below(1100))},
              {static_cast<int16_t>(Below(1100)), static_cast<int16_t>(Below(1100))}};
    }
    // Taken before the vector is moved into the record, after which its size can no longer be
    // relied on.
    const size_t made = rects.size();
    auto record = qv_test::FrameRectRecord(Below(3), std::move(rects));
    record->rect_num = CountFor(made);
    if (Chance(8)) record->rects = nullptr;
    return record;
  }

  std::shared_ptr<qvpipe_per_frame_info_t> PerFrame() {
    // The text has 0 to 39 characters. The last argument picks a damaged form: the text loader's
    // tests use 1 to 4 for records that must give nothing.
    return loader_test::PerFrameText(store_, std::string(static_cast<size_t>(Below(40)), 'q'),
                                     Below(5));
  }

  std::shared_ptr<qvivs_input_tag> Multidata() {
    const size_t made = static_cast<size_t>(Below(3));
    std::vector<qvivs_input_data_tag> blocks(made);
    for (auto& block : blocks) {
      std::memset(&block, 0, sizeof(block));
      block.size = 64;
      block.type = Below(4);
      if (Chance(3)) continue;
      // Type 1 always gets the picture entry. Types 0, 2 and 3 get it one time in four, so a
      // loader can meet picture bytes where the type promises something else; the 1024 zeroed
      // bytes give it room to read.
      if (block.type == 1 || Chance(4)) {
        // A picture entry or a text block, read as whichever the type says.
        std::vector<uint8_t> bytes(1024, 0);
        qvivs_input_picture_tag entry{};
        entry.image_num = Below(3) - 1;
        entry.image_num2 = Below(3) - 1;
        entry.picture = Chance(2) ? store_->Keep(*Picture()) : nullptr;
        std::memcpy(bytes.data(), &entry, sizeof(entry));
        block.payload = store_->KeepArray(std::move(bytes));
        continue;
      }
      qvivs_input_string_tag string;
      std::memset(&string, 0, sizeof(string));
      string.size = 128;
      // Either a well-formed query or up to eight opening brackets, which no JSON parser can
      // accept as complete.
      const std::string text = Chance(2) ? "{\"endpoint\":\"objdet\",\"json\":{\"query\":\"a\"}}"
                                         : std::string(static_cast<size_t>(Below(9)), '[');
      std::vector<char> chars(text.begin(), text.end());
      // Some hosts give the length and no terminator.
      if (Chance(2)) chars.push_back('\0');
      // Null only when the text is empty and no terminator was added. An empty text with a
      // terminator gives a valid pointer with length 0.
      string.text = chars.empty() ? nullptr : store_->KeepArray(std::move(chars));
      string.length = static_cast<int32_t>(text.size());
      if (string.text != nullptr) handed_.insert(string.text);
      qvivs_input_text_tag text_block;
      std::memset(&text_block, 0, sizeof(text_block));
      text_block.size = 1024;
      text_block.string = Chance(6) ? nullptr : store_->Keep(string);
      block.text = store_->Keep(text_block);
    }
    qvivs_input_tag input;
    std::memset(&input, 0, sizeof(input));
    input.size = 64;
    input.num_frame = CountFor(made);
    // A null array comes only with no blocks, and then the count is 0 or negative.
    input.data = made == 0 ? nullptr : store_->KeepArray(std::move(blocks));
    return loader_test::Share(store_, store_->Keep(input));
  }

  std::mt19937 rng_;
  std::shared_ptr<RecordStore> store_;
  // Bare addresses used for comparison; they own nothing and are never followed.
  std::set<const void*> handed_;
};

// The parameter is the loader's name, handed to Make() to create the loader under test.
class LoaderRobustnessTest : public LoaderFixture,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(LoaderRobustnessTest, SeededRandomRecordsAreRefusedOrReadWithinTheirCounts) {
  Make(GetParam());
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    auto store = loader_test::NewStore();
    // Seeds lie 7919 apart, far more than a name's length, so two seeds of one loader never
    // coincide. The length shifts the sequence between loaders: seed 1 gives 7934 for
    // DataloaderMERGE, and the same for DataloaderVIDEO because their names are equally long.
    RobustInputBuilder builder(seed * 7919u + static_cast<uint32_t>(std::strlen(GetParam())),
                               store);
    const LoaderInput input = builder.Build();
    const std::vector<item_in_t> records = Load(input);
    for (const item_in_t& record : records) {
      // A record without a source object is allowed; the check concerns only addresses that a
      // loader does hand out.
      if (record.src_object == nullptr) continue;
      // The query loader's source is its own terminated copy of the host text.
      if (std::strcmp(GetParam(), "DataloaderLLM") == 0) continue;
      EXPECT_TRUE(builder.handed().count(record.src_object) != 0)
          << "a record's source is not an object the input counts";
    }
  }
}

// A loader is covered only if its name is listed here.
INSTANTIATE_TEST_SUITE_P(EveryLoader, LoaderRobustnessTest,
                         ::testing::Values("DataloaderCOMMON", "DataloaderFEATINPUT",
                                           "DataloaderLIQUIDOC", "DataloaderOBJFEATINPUT",
                                           "DataloaderLLM", "DataloaderMEDICAL", "DataloaderMERGE",
                                           "DataloaderIR", "DataloaderRAWDATA", "DataloaderTBA",
                                           "DataloaderTEXT", "DataloaderVLMTEXT", "DataloaderVIDEO",
                                           "DataloaderVISUALPROMPT", "DataloaderXRAY",
                                           "DataloaderXRAYINPUT", "DataloaderXRAYOS"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // contain only characters that GoogleTest accepts there.
                           return std::string(info.param);
                         });

}  // namespace
