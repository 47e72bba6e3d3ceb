#pragma once

#include <functional>
#include <vector>

#include "content/ContentHost.h"

namespace sendora {

inline constexpr auto kPausedReason = "This printer is paused on this computer — resume it in the printer settings";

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

// Linked, with one printer and a job that failed on it, and why.
inline void linkedWithAFailedJob(ContentState& state) {
  state.status = "Linked as Front Desk — 1 printer";
  state.deviceName = "Front Desk";
  state.printers = {LocalPrinter{"Front_Desk", "Front Desk Laser", true, "idle", "", "", "usb"}};
  state.recentJobs = {RecentJob{41, "Invoices & receipts.pdf", "failed", "Front_Desk", kPausedReason}};
}

}  // namespace sendora
