#pragma once

#include <future>

namespace noxa::testing {

// A gate the test opens once; fakes and probes wait at it from any thread.
class Gate {
 public:
  void open() { opened_.set_value(); }
  void wait() const { waiting_.wait(); }

 private:
  std::promise<void> opened_;
  std::shared_future<void> waiting_ = opened_.get_future().share();
};

}  // namespace noxa::testing
