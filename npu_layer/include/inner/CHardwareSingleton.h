// The process-wide scaler device, opened on first use and closed at process exit.
#pragma once

#include <cstdint>

class CHardwareSingleton {
 public:
  static CHardwareSingleton* getInstance();
  // The code MI_SCL_CreateDevice returned (the object exists either way).
  int32_t create_result() const { return create_result_; }

 private:
  CHardwareSingleton() = default;
  int32_t create_result_ = 0;
};
