/*
 * Checks the harness itself, so that a failure in an agent test can be trusted to come from the
 * agent. One group drives an AgentWorld through its folders, its page opener and the start and
 * stop of its service. The other points ProcessProbe at processes and connections whose numbers
 * the test controls, mostly by reading, changing one thing and reading again.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include "harness/AgentWorld.h"
#include "harness/ProcessProbe.h"

namespace sendora::harness {
namespace {

TEST(AgentWorld, MakesPrivateFoldersAndAnOpenerThatRecordsPages) {
  const AgentWorld world;
  ASSERT_TRUE(world.isReady());
  for (const char* variable :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "HOME"}) {
    EXPECT_TRUE(world.environment().value(variable).startsWith(world.home())) << variable;
  }
  // Qt keeps permissions in hexadecimal digits, not octal ones: 0x0077 covers group and others, so
  // a folder of mode 0700 reads as 0x7700 and leaves 0 here.
  EXPECT_EQ(QFileInfo(world.folder("runtime")).permissions() & 0x0077, 0) << "the runtime folder is not private";

  QProcess opener;
  opener.setProcessEnvironment(world.environment());
  // Through a shell, which finds the opener on the world's PATH as the agent does.
  opener.start("sh", {"-c", "xdg-open \"$0\"", "http://127.0.0.1:1/link/abc"});
  ASSERT_TRUE(opener.waitForFinished());
  EXPECT_EQ(world.openedPages(), QStringList{"http://127.0.0.1:1/link/abc"});
}

TEST(AgentWorld, StartsAndStopsTheService) {
  AgentWorld world;
  ASSERT_TRUE(world.startService());
  EXPECT_EQ(world.environment().value("SENDORA_BASE_URL").toStdString(), world.origin());
  EXPECT_TRUE(world.state().value("jobs").isArray());
  // No agent has run in this world, so no link can be waiting.
  EXPECT_EQ(world.approvePendingLinks(), 0);
  EXPECT_EQ(world.stopService(), 0);
  EXPECT_TRUE(world.state().isEmpty());
}

TEST(ProcessProbe, ReadsThisProcess) {
  const pid_t self = ::getpid();
  EXPECT_EQ(ProcessProbe::entry(self).parent, ::getppid());
  EXPECT_GE(ProcessProbe::threads(self), 1);
  EXPECT_GT(ProcessProbe::residentKib(self), 0);
  const int before = ProcessProbe::openDescriptors(self);
  // The duplicate adds exactly one descriptor between two counts taken the same way, so whatever
  // the test process already had open cancels out.
  const int pipe = ::dup(STDERR_FILENO);
  EXPECT_EQ(ProcessProbe::openDescriptors(self), before + 1);
  ::close(pipe);

  const QStringList libraries = ProcessProbe::mappedLibraries(self);
  // The filter matches part of a path, so a version suffix does no harm. A library is mapped in
  // several segments, yet must be listed once.
  EXPECT_TRUE(libraries.filter("libQt6Core.so").size() == 1) << libraries.join(' ').toStdString();
  EXPECT_TRUE(libraries.filter("libQt6Widgets.so").isEmpty()) << "the harness maps no widgets";
  EXPECT_TRUE(ProcessProbe::mappedLibraries(0).isEmpty());
}

TEST(ProcessProbe, CountsChildrenAndConnections) {
  QProcess child;
  child.start("sleep", {"30"});
  ASSERT_TRUE(child.waitForStarted());
  EXPECT_TRUE(ProcessProbe::children(::getpid()).contains(static_cast<pid_t>(child.processId())));
  child.kill();
  child.waitForFinished();

  AgentWorld world;
  ASSERT_TRUE(world.startService());
  EXPECT_EQ(ProcessProbe::connectionsTo(world.servicePort()), 0);
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(world.servicePort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Both ends of this connection are on this computer, yet it has to count as one.
  EXPECT_EQ(ProcessProbe::connectionsTo(world.servicePort()), 1);
  ::close(connection);
  EXPECT_EQ(ProcessProbe::connectionsTo(world.servicePort()), 0);
}

}  // namespace
}  // namespace sendora::harness
