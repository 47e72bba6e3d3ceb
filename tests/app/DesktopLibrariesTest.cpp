// Which shared libraries each way of running the agent loads: only a desktop
// start loads the desktop's.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "harness/AgentWorld.h"
#include "harness/ProcessProbe.h"

namespace sendora {
namespace {

using harness::AgentWorld;
using harness::ProcessProbe;

// Qt Gui and Widgets and what they bring: the display, GL and fonts.
const QRegularExpression kDesktopLibrary("/lib(Qt6Gui|Qt6Widgets|X11|xcb|EGL|GL|fontconfig|freetype)[.-]");
const QRegularExpression kCoreLibrary("/libQt6Core[.-]");

class DesktopLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.isReady());
    // Nothing listens there: the agent keeps trying, and keeps running.
    world.setVariable("SENDORA_BASE_URL", "http://127.0.0.1:9");
    world.removeVariable("DISPLAY");
    world.removeVariable("WAYLAND_DISPLAY");
  }

  // The libraries of the agent started with `arguments`, once it answers.
  QString mappedByAgent(const QStringList& arguments) {
    EXPECT_TRUE(world.startAgent(arguments));
    EXPECT_TRUE(world.waitUntil([this] { return world.runAgent({"status"}).status == 0; }));
    return ProcessProbe::mappedLibraries(world.agentPid()).join('\n');
  }

  // The libraries a command that ends at once loaded, as the dynamic loader
  // tells them; empty when the command failed.
  QString loadedBy(const QStringList& arguments) {
    world.setVariable("LD_DEBUG", "libs");
    const AgentWorld::CommandResult result = world.runAgent(arguments);
    world.removeVariable("LD_DEBUG");
    return result.status == 0 ? result.errors : QString();
  }

  AgentWorld world;
};

TEST_F(DesktopLibrariesTest, HeadlessAgentAndItsCommandsLoadNoDesktopLibrary) {
  const QString headless = mappedByAgent({"--headless"});
  EXPECT_TRUE(headless.contains(kCoreLibrary)) << "the maps were not read";
  EXPECT_FALSE(headless.contains(kDesktopLibrary)) << kDesktopLibrary.match(headless).captured().toStdString();
  for (const QStringList& command : {QStringList{"status"}, QStringList{"printers"}, QStringList{"--version"}}) {
    const QString libraries = loadedBy(command);
    EXPECT_TRUE(libraries.contains(kCoreLibrary)) << command.join(' ').toStdString() << " failed";
    EXPECT_FALSE(libraries.contains(kDesktopLibrary)) << command.join(' ').toStdString();
  }
}

TEST_F(DesktopLibrariesTest, DesktopStartLoadsThePlugin) {
  world.setVariable("QT_QPA_PLATFORM", "offscreen");
  const QString desktop = mappedByAgent({});
  EXPECT_TRUE(desktop.contains(QRegularExpression("/libsendora-desktop[.]so")));
  EXPECT_TRUE(desktop.contains(QRegularExpression("/libQt6Widgets[.]")));
}

}  // namespace
}  // namespace sendora
