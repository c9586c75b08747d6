// Where the indexing work finds a model that loads after start-up (the text
// and image embedders, the captioner, the transcriber, the summariser): one
// slot per model in the indexing pipeline, empty until the model is loaded
// and read at the moment of use, so that work under way sees a model
// installed, replaced or removed meanwhile at its next file.
#pragma once

#include <memory>
#include <mutex>

namespace app_lib::semantic {

template <typename Model>
class ModelSlot {
  public:
    std::shared_ptr<Model> get() const {
        std::lock_guard lock(mutex_);
        return model_;
    }
    void set(std::shared_ptr<Model> model) {
        std::lock_guard lock(mutex_);
        model_ = std::move(model);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Model> model_;
};

}  // namespace app_lib::semantic
