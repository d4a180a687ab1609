// Test support: another process of the same user that cuts the shared frame
// memory short and grows it back in a loop, as fast as it can, for as long as
// this object lives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pipeline/vcam/frame_mapping.h"
#include "platform/mapping/mapping.h"

namespace vcam::testing {

class CutterProcess {
 public:
  // Forks the cutter at once; the child makes no allocation and touches no
  // state of the test, so threads of the test (a device's) do not matter.
  explicit CutterProcess(const std::string& name) {
    const std::string sys = platform::mapping::SystemName(name);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
    while (getppid() == parent) {
      const int fd = shm_open(sys.c_str(), O_RDWR, 0);
      if (fd < 0) continue;
      (void)!ftruncate(fd, 0);
      (void)!ftruncate(fd, static_cast<off_t>(kMappingBytes));
      close(fd);
    }
    _exit(0);
  }
  CutterProcess(const CutterProcess&) = delete;
  CutterProcess& operator=(const CutterProcess&) = delete;
  ~CutterProcess() { Stop(); }

  bool started() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vcam::testing
