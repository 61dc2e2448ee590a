// The jobs: each one a child process of the program on one device, its state taken only from
// the events it writes on its standard error.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform.h"

using UiJson = nlohmann::json;
// Runs a function on the server's own thread.
using UiPost = std::function<void(std::function<void()>)>;

struct UiJob {
  int id = 0;
  std::string command;
  std::string port;
  std::filesystem::path folder;  // the job's own; its files/ is the program's working folder
  std::filesystem::path rom;     // the upload it took, removed when it ends
  UiChild child;
  bool running = true;
  bool cancelled = false;
  int exitCode = -1;
  UiJson phases = UiJson::array();  // {"name","bytes","done"} in the order they began
  std::vector<std::string> log;
  UiJson result = UiJson::object();  // the result event, with the --json summary under "summary"
  UiJson files = UiJson::array();    // {"name","size"}: what it made, for download
  std::chrono::steady_clock::time_point lastProgress{};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

class UiJobs {
 public:
  UiJobs(std::filesystem::path root, std::string program, UiPost post,
         std::function<void(const UiJson&)> broadcast);

  // Keeps an upload until a job takes it: its id and size in answer; an HTTP status.
  int upload(const std::string& body, const std::string& name, UiJson& answer);
  // POST /api/jobs: {"command","port","upload","erase","save"} ("header": no port). 201, 400
  // or 409.
  int start(const UiJson& request, UiJson& answer);
  bool cancel(int id);
  // Every job as the page shows it.
  UiJson state() const;
  const UiJob* find(int id) const;
  // The device list of `list --json`, marked with the ports that have a job; done runs on the
  // server's thread.
  void list_devices(const std::function<void(int status, UiJson answer)>& done);
  // Cancels every job; done runs once the last has ended.
  void stop_all(std::function<void()> done);
  bool busy() const;

 private:
  void line(int id, int stream, const std::string& text);
  bool take_event(UiJob& job, const UiJson& event);
  void ended(int id, int exitCode);
  void send(const UiJob& job, UiJson event);
  void finish_if_stopping();

  std::filesystem::path root_;
  std::string program_;
  UiPost post_;
  std::function<void(const UiJson&)> broadcast_;
  int nextId_ = 1;
  std::map<int, std::unique_ptr<UiJob>> jobs_;
  std::map<std::string, int> devices_;  // port -> the job running on it
  std::map<std::string, std::filesystem::path> uploads_;
  std::function<void()> stopped_;
  bool listing_ = false;
};

// Tables the server and its tests share.
// A job's command: the program's subcommand and the arguments the page cannot change.
struct UiJobCommand {
  const char* name;
  const char* program;  // the quorvel-rw command it runs
  const char* args[4];
  bool takesRom;       // the ROM file the page uploaded comes last
  const char* output;  // the OUTFILE it names in its own folder, or nullptr
  bool jsonOut;        // run with --json: its result event carries the summary
  bool onDevice;       // on the port the page names, one job a device; else on a file alone
};
const UiJobCommand* ui_job_command(const std::string& name);
