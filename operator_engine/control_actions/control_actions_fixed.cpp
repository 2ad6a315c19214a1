/*
 * Logs what several fixed-size control records hold once Set has copied them, and implements the
 * one Set whose copy lives inside the action. The template's Set copies the bytes, points payload
 * at the copy and then calls Report. That copy is flat, so array pointers inside a record still
 * lead to the caller's memory, which Report reads only while Set runs.
 */
#include "control_actions/control_actions_fixed.h"

#include "engine/ox_log.h"

void ControlActionSETSCENE::Report(const qvpipe_scene_block_t& copy) const {
  OX_LOG_ALWAYS("func %d\n", copy.func);
  OX_LOG_ALWAYS("subfunc %d\n", copy.sub_func);
  OX_LOG_ALWAYS("scene %d\n", copy.scene);
  OX_LOG_ALWAYS("subscene %d\n", copy.sub_scene);
}

void ControlActionSETCOMPAREDBINFO::Report(const qvivs_compare_db_info_t& copy) const {
  OX_LOG_ALWAYS("Channel[%d],db_num[%d],active db info sent successfully!\n", copy.channel,
                copy.db_num);
  if (copy.db == nullptr) return;
  for (int32_t i = 0; i < copy.db_num; ++i) {
    OX_LOG_ALWAYS("db_id[%d],similarity[%.2f]\n", copy.db[i].db_id,
                  static_cast<double>(copy.db[i].similarity));
  }
}

void ControlActionSETQBICHANDLE::Report(const QbicHandleControlRecord& copy) const {
  OX_LOG_ALWAYS("Channel[%d],qbic handle sent successfully!\n", copy.channel);
}

void ControlActionSETCOMPARECFGINFO::Report(const qvivs_compare_cfg_info_t& copy) const {
  OX_LOG_ALWAYS("Channel[%d],db_num[%d],obj_num[%d],cfg info sent successfully!\n", copy.channel,
                copy.db_num, copy.obj_num);
  // The two arrays are read in step, so a pair needs both; the db_id list below is checked on its
  // own and logged even when this one is skipped.
  if (copy.obj_type != nullptr && copy.obj_subtype != nullptr) {
    for (int32_t i = 0; i < copy.obj_num; ++i) {
      OX_LOG_ALWAYS("obj_type[%d],obj_subtype[%d]\n", copy.obj_type[i], copy.obj_subtype[i]);
    }
  }
  if (copy.db_id != nullptr) {
    for (int32_t i = 0; i < copy.db_num; ++i) OX_LOG_ALWAYS("db_id[%d]\n", copy.db_id[i]);
  }
}

// Needs 128 readable bytes at param; payload then stays valid as long as the action, since copy_
// is a member.
int ControlActionSETSENSITY::Set(const void* param) {
  std::memcpy(&copy_, param, sizeof(copy_));
  payload = &copy_;
  OX_LOG_ALWAYS("get sensity value %d\n", copy_.value);
  OX_LOG_ALWAYS("get sensity camera_id %d\n", copy_.camera_id);
  OX_LOG_ALWAYS("get sensity disable %u\n", copy_.disable);
  return 0;
}
