#pragma once
// The global kernel link pointed at a fake kernel for one test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/fake_kernel.h"
#include "link/wd_part.h"

namespace mav::test {

class FakeKernelTest : public ::testing::Test {
protected:
  void SetUp() override {
    kernel = std::make_shared<FakeKernel>();
    WdServ().SetKernelFactory(kernel->Factory());
    SetWdLogHook([this](const std::string& text) { log.push_back(text); });
  }
  void TearDown() override {
    WdServ().SetActive(false);
    WdServ().Disconnect();
    WdServ().SetHost("");
    WdServ().SetKernelFactory({});
    SetWdLogHook({});
  }

  std::shared_ptr<FakeKernel> kernel;
  std::vector<std::string> log;
};

}  // namespace mav::test
