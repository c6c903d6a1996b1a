// Test helper: one real vazez with a fresh profile of its own and no peer channel (services of
// other tests on this machine would otherwise find it on the network and show up as devices),
// stopped and its profile removed when the helper goes.
//
//   OwnService service;
//   ASSERT_TRUE(service.Start());
//   api::Client(service.sock()) ...
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::desktopui::mainwindow {

class OwnService {
 public:
  OwnService() {
    char tmpl[] = "/tmp/zuvi-mainwindow-e2e-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) home_ = tmpl;
    sock_ = home_ + "/zuvi.sock";
  }
  ~OwnService() {
    if (service_) {
      api::Client c(sock_);
      auto inst = c.Service(base::Context::Background());
      if (inst.ok()) (void)c.StopService(base::Context::Background(), inst->id);
      (void)service_->Wait();
    }
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  OwnService(const OwnService&) = delete;
  OwnService& operator=(const OwnService&) = delete;

  // Whether the executable is there to start.
  static bool Built() { return std::filesystem::exists(vazeztest::BinDir() + "/vazez"); }
  // Starts the service; false when it did not come up.
  [[nodiscard]] bool Start() {
    if (home_.empty() ||
        !base::AtomicReplace(home_ + "/config.toml",
                             "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n")) {
      return false;
    }
    service_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_));
    return service_ != nullptr;
  }

  const std::string& home() const { return home_; }
  const std::string& sock() const { return sock_; }

 private:
  std::string home_, sock_;
  std::unique_ptr<platform::Process> service_;
};

}  // namespace zuvi::desktopui::mainwindow
