#pragma once

#include <functional>
#include <vector>

#include "content/ContentHost.h"

namespace sendora {

// Stands where the models stand: the state the shell reads, changed by hand,
// and what the shell last told of the tray.
class StandInHost : public ContentHost {
 public:
  ContentState state;
  std::optional<bool> trayShown;

  ContentState contentState() override { return state; }
  void perform(Action, bool, const QString&) override {}
  void onContentChange(QObject* context, const std::function<void()>& react) override {
    // Every context here lives as long as the host.
    Q_UNUSED(context);
    reacts_.push_back(react);
  }
  void setWindowShower(std::function<void()>) override {}
  void setTrayShown(bool shown) override { trayShown = shown; }
  void activated() override {}

  void change(const std::function<void(ContentState&)>& edit) {
    edit(state);
    for (const auto& react : reacts_) react();
  }

 private:
  std::vector<std::function<void()>> reacts_;
};

}  // namespace sendora
