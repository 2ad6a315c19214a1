/*
 * Checks that frame_follow_up() walks from the per-frame information bytes of an input record
 * through the extension to the follow-up block. FollowUpChain holds the linked host structures as
 * its own members, and Item() copies just the top one into a record, so the record's pointers
 * still lead back into the chain, which has to outlive their use. The tests cut each link in turn,
 * read a zero record, and send a chain through the common loader.
 */
#include "algorithms/frame_follow_up.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "qv_test/loader_inputs.h"
#include "records/qvpipe_per_frame_info.h"

namespace {

// A host's per-frame chain: information -> extension -> follow-up block ->
// the two payloads. Links are cut by the test cases.
struct FollowUpChain {
  qvivs_compare_db_entry_t databases[1] = {};
  qvivs_compare_db_info_t active_db = {};
  int32_t compare_db_ids[2] = {5, 6};
  qvivs_compare_cfg_info_t compare_cfg = {};
  frame_follow_up_t block = {};
  qvpipe_per_frame_ext_tag ext = {};
  qvpipe_per_frame_info_t info = {};

  // The links are addresses of this object's own members, so a copied chain would still point into
  // the original.
  FollowUpChain(const FollowUpChain&) = delete;
  FollowUpChain& operator=(const FollowUpChain&) = delete;
  FollowUpChain() {
    databases[0].db_id = 12;
    active_db.db = databases;
    active_db.db_num = 1;
    active_db.channel = 3;
    compare_cfg.channel = 3;
    compare_cfg.db_id = compare_db_ids;
    compare_cfg.db_num = 2;
    block.active_db = &active_db;
    block.compare_cfg = &compare_cfg;
    // The extension's field is declared with another record type, so the block travels behind a
    // cast and a reader has to treat the pointer as frame_follow_up_t again.
    ext.vlm = reinterpret_cast<const qvpipe_vlm_per_frame_tag*>(&block);
    info.ext = &ext;
    // The words before the extension are not part of the chain.
    std::memset(info.reserved0, 0x5a, sizeof(info.reserved0));
  }
  item_in_t Item() const {
    item_in_t item;
    std::memcpy(item.frame_info.bytes, &info, sizeof(info));
    return item;
  }
};

TEST(FrameFollowUpTest, TheBlockBehindTheExtensionOrNull) {
  struct Case {
    const char* what;
    bool ext;
    bool block;
    bool active_db;
    bool compare_cfg;
  };
  // In the last two rows the payload flags stay true although no link reaches the payloads: the
  // cut higher up decides the result.
  const Case cases[] = {
      {"whole chain", true, true, true, true},
      {"no active databases", true, true, false, true},
      {"no comparison configuration", true, true, true, false},
      {"block without payloads", true, true, false, false},
      {"extension without block", true, false, true, true},
      {"no extension", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FollowUpChain chain;
    if (!c.ext) chain.info.ext = nullptr;
    if (!c.block) chain.ext.vlm = nullptr;
    if (!c.active_db) chain.block.active_db = nullptr;
    if (!c.compare_cfg) chain.block.compare_cfg = nullptr;
    const frame_follow_up_t* follow_up = frame_follow_up(chain.Item());
    if (!c.ext || !c.block) {
      EXPECT_EQ(follow_up, nullptr);
      continue;
    }
    // A missing payload does not hide the block: the same address comes back with null in the cut
    // field. It points into the chain, so it stays valid after the temporary record from Item() is
    // gone.
    ASSERT_EQ(follow_up, &chain.block);
    EXPECT_EQ(follow_up->active_db, c.active_db ? &chain.active_db : nullptr);
    EXPECT_EQ(follow_up->compare_cfg, c.compare_cfg ? &chain.compare_cfg : nullptr);
  }
}

TEST(FrameFollowUpTest, AZeroItemHasNone) { EXPECT_EQ(frame_follow_up(item_in_t()), nullptr); }

// The common loader copies the host's per-frame information into every
// record: the follow-up read from a record is the host's block.
class FrameFollowUpLoaderTest : public ox_test::OxLogTest {};

TEST_F(FrameFollowUpLoaderTest, ReadFromTheRecordsOfTheCommonLoader) {
  auto chain = std::make_shared<FollowUpChain>();
  // The aliasing constructor points at the info member but shares ownership of the whole chain, so
  // holding the information also keeps the extension, block and payloads alive.
  std::shared_ptr<void> info(chain, &chain->info);
  auto loader = CreateOperatorInstance<DataloaderBASE>("DataloaderCOMMON", nullptr);
  ASSERT_NE(loader, nullptr);
  const std::vector<item_in_t> records =
      loader->Load(qv_test::LoaderInput()
                       .Put("frame", qv_test::LoaderPicture(64, 48, 3))
                       .Put("per_frame_info", info)
                       .map());
  ASSERT_EQ(records.size(), 1u);
  const frame_follow_up_t* follow_up = frame_follow_up(records[0]);
  // Equal addresses show that the information is copied shallowly: the record has its own bytes,
  // but they still name the host's block.
  ASSERT_EQ(follow_up, &chain->block);
  ASSERT_NE(follow_up->active_db, nullptr);
  EXPECT_EQ(follow_up->active_db->channel, 3);
  ASSERT_EQ(follow_up->active_db->db_num, 1);
  EXPECT_EQ(follow_up->active_db->db[0].db_id, 12);
  ASSERT_NE(follow_up->compare_cfg, nullptr);
  EXPECT_EQ(follow_up->compare_cfg->db_num, 2);
  EXPECT_EQ(follow_up->compare_cfg->db_id[1], 6);
}

}  // namespace
