// The engine's store of named blobs. A blob (Buffer) keeps, per node name,
// a matrix or an image list plus an optional secondary matrix; readers that
// stored nothing themselves get entry 0. The workspace also owns the
// engine's memory handle and algorithm-utility handle. It stores handles
// but never creates or destroys matrices or images. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Context.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace QVOP {
namespace NNX {

using ImageList = std::vector<qvop_image_t>;

class Buffer {
 public:
  explicit Buffer(std::string name) : name(std::move(name)) {}

  // Stores `matrix` at the node's position (appending the node when new). 0.
  int set_matrix(const std::string& node_name, qvop_matrix_t matrix);
  // The node's matrix, else entry 0; NULL with a message when none stored.
  qvop_matrix_t get_matrix(const std::string& node_name) const;
  // Stores a copy of `images` at the node's position; -1 when the node has a
  // position but the image list is empty (the blob holds matrices).
  int set_image(const std::string& node_name, const ImageList& images);
  // The node's image list, else entry 0. -1 when there is none.
  int get_image(const std::string& node_name, ImageList& images) const;
  // At the producer's position ("" is position 0). -1 without one.
  int set_secondary_matrix(const std::string& node_name, qvop_matrix_t matrix);
  // The node's secondary matrix ("" or an absent name: entry 0); NULL when
  // there is none at that position.
  qvop_matrix_t get_secondary_matrix(const std::string& node_name) const;
  // Copies name, node names and matrices into `info`. -1 for NULL.
  int get_buffer_info(Buffer* info) const;

  // Position of `node_name` in m_names, -1 when absent.
  int position_of(const std::string& node_name) const;

  std::string name;
  std::vector<std::string> m_names;
  std::vector<qvop_matrix_t> m_mats;
  std::vector<ImageList> m_images;
  std::vector<qvop_matrix_t> m_secondary_mats;
};

class CWorkspace {
 public:
  // Creates the memory handle "##<name>" and the algorithm-utility handle
  // over the context's configuration; a failure sets m_status -1 and the
  // workspace stays usable as a store.
  CWorkspace(const std::string& name, Context* ctx);
  ~CWorkspace();
  CWorkspace(const CWorkspace&) = delete;
  CWorkspace& operator=(const CWorkspace&) = delete;

  int init_buffer(const std::string& blob);
  bool has_buffer(const std::string& blob) const;
  Buffer* get_buffer(const std::string& blob) const;
  int set_buffer_matrix(const std::string& blob, const std::string& node, qvop_matrix_t m);
  qvop_matrix_t get_buffer_matrix(const std::string& blob, const std::string& node) const;
  int set_buffer_secondary_matrix(const std::string& blob, const std::string& node,
                                  qvop_matrix_t m);
  qvop_matrix_t get_buffer_secondary_matrix(const std::string& blob, const std::string& node) const;
  int set_buffer_image(const std::string& blob, const std::string& node, const ImageList& images);
  int get_buffer_image(const std::string& blob, const std::string& node, ImageList& images) const;
  int get_buffer_info(const std::string& blob, Buffer* info) const;
  int set_attr_matrix(const std::string& name, qvop_matrix_t m);
  qvop_matrix_t get_attr_matrix(const std::string& name) const;

  int32_t m_status = 0;
  std::string m_name;
  std::map<std::string, Buffer*> m_buffers;
  std::map<std::string, qvop_matrix_t> m_attr_mats;
  qvivs_sdk_utils_mem_hdl m_mem_handle = nullptr;
  void* m_alg_utils = nullptr;
};

}  // namespace NNX
}  // namespace QVOP
