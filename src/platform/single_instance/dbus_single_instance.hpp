// One running instance per application identifier on the session bus. The first launch owns the
// identifier as a bus name and listens for later ones; a later launch hands its arguments and working
// directory to it and goes no further.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "shell/ports/single_instance.hpp"

namespace korvanta {

class DbusSingleInstance {
 public:
  enum class Role {
    Primary,     // this process runs the application and hears later launches
    HandedOver,  // another instance runs and has received this launch
  };

  // Claims `identifier` for this process. As the primary, `on_second_launch` runs on a thread of the
  // service's own for every later launch, in the order they came, until `stop`; the launcher has had its
  // answer by then. Fails when there is no session bus or the
  // running instance cannot be reached; the caller then runs as an instance of its own.
  static Result<std::unique_ptr<DbusSingleInstance>> claim(const std::string& identifier,
                                                           const SecondLaunch& this_launch,
                                                           SecondLaunchHandler on_second_launch);
  // `claim` for this process as it was launched: `arguments`, its working directory and the token the
  // desktop gave it for taking the focus.
  static Result<std::unique_ptr<DbusSingleInstance>> claim_for_this_launch(
      const std::string& identifier, std::vector<std::string> arguments,
      SecondLaunchHandler on_second_launch);
  ~DbusSingleInstance();
  DbusSingleInstance(const DbusSingleInstance&) = delete;
  DbusSingleInstance& operator=(const DbusSingleInstance&) = delete;

  Role role() const { return role_; }

  // Stops listening, waits for a handler still running and gives up the name: a later launch is then
  // the first again.
  void stop();

 private:
  struct Listener;
  DbusSingleInstance() = default;

  Role role_ = Role::Primary;
  std::unique_ptr<Listener> listener_;
};

}  // namespace korvanta
