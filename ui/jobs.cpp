/*
 * Runs the program as child processes for the page and turns what they write into job state and
 * broadcast events. A request enters at start, which claims an upload and a port, spawns the child
 * and hands it to watch. Reader threads post the lines, then the end, back through UiPost, so
 * line, take_event and ended work on the maps from the server's thread without a lock. devices_
 * holds a port from start to ended and so limits a device to one job; listing_ keeps device jobs
 * and a device listing from starting together. After stop_all, the last device job or listing to
 * end triggers the stored callback.
 */
#include "jobs.h"

#include <cstring>
#include <fstream>
#include <thread>

#include "http_rules.h"

namespace fs = std::filesystem;

namespace {

// Every job runs with -n (nothing to press), -q (no progress marks among the lines: the bars
// come from --events) and its events on standard error. "header" is info on a ROM file the page
// chose: no device, so it runs beside a device's job.
constexpr UiJobCommand jobCommands[] = {
    {"info", "info", {"-n", "-q", "--events=2", "--json"}, false, nullptr, true, true},
    {"header", "info", {"-n", "-q", "--events=2", "--json"}, true, nullptr, true, false},
    {"write", "write", {"-n", "-q", "--events=2", nullptr}, true, nullptr, false, true},
    {"erase", "erase", {"-n", "-q", "--events=2", "-y"}, false, nullptr, false, true},
    {"read", "read", {"-n", "-q", "--events=2", "--json"}, false, "cart.gb", true, true},
    {"verify", "verify", {"-n", "-q", "--events=2", "--json"}, true, nullptr, true, true},
    {"dump", "dump", {"-n", "-q", "--events=2", "--json"}, false, nullptr, true, true},
};

// The time between two progress events of a job that reach the page: 18 a second, which leaves
// room under 20 for the last event of each phase, always passed on (two phases end within one
// second at most: the shortest, a blank check or a verify, takes 0.2 s).
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(56);

// A name the page gave a file, reduced to one harmless file name.
std::string safe_name(const std::string& name, const char* fallback) {
  std::string out;
  for (char c : name) {
    // Works byte by byte: "my game.gb" becomes "my_game.gb", and a two-byte UTF-8 letter becomes
    // two underscores.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  // Refusing a leading dot also rules out "." and "..". A name of 100 characters still passes; 101
  // gives the fallback.
  if (out.empty() || out[0] == '.' || out.size() > 100) {
    return fallback;
  }
  return out;
}

// With exceptions off, malformed text yields a discarded value, which is neither object nor array,
// so the callers' type checks turn it away.
UiJson parse(const std::string& text) {
  return UiJson::parse(text, nullptr, false);
}

// Splits what a child writes on one stream into lines, each posted to the server's thread.
void read_lines(const UiChild& child, int stream, int id, const UiPost& post,
                const std::function<void(int, int, const std::string&)>& onLine) {
  // Holds the start of a line whose newline has not arrived: reads of "ab\ncd" and "ef\n" post
  // "ab" and then "cdef".
  std::string pending;
  char buffer[4096];
  for (long n; (n = ui_read_child(child, stream, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string text = pending.substr(at, nl - at);
      // A child that ends its lines with CR LF must give the same text as one that writes LF
      // alone.
      if (!text.empty() && text.back() == '\r') {
        text.pop_back();
      }
      // The lambda captures copies because it may run after this loop has moved on and its locals
      // are gone.
      post([onLine, id, stream, text] { onLine(id, stream, text); });
    }
    pending.erase(0, at);
  }
  // The stream ended without a final newline; what is left still counts as a line.
  if (!pending.empty()) {
    post([onLine, id, stream, pending] { onLine(id, stream, pending); });
  }
}

// Reads a child's two streams on threads of their own, then waits for its end.
void watch(UiChild child, int id, const UiPost& post,
           const std::function<void(int, int, const std::string&)>& onLine,
           const std::function<void(int, int)>& onEnd) {
  // The thread owns copies of all it uses, as it outlives this call; mutable lets ui_wait_child
  // change its copy of the child.
  std::thread([child, id, post, onLine, onEnd]() mutable {
    // Both pipes are drained at the same time: a child blocked on one full pipe would not get to
    // close the other, and reading them in turn could hang.
    std::thread out([&] { read_lines(child, 1, id, post, onLine); });
    read_lines(child, 2, id, post, onLine);
    // Both readers must be done before ui_wait_child closes their pipes. It also means the lines
    // are posted before the end is.
    out.join();
    int code = ui_wait_child(child);
    post([onEnd, id, code] { onEnd(id, code); });
  }).detach();
}

}  // namespace

// The result points into the static table and stays valid; an unknown name gives nullptr.
const UiJobCommand* ui_job_command(const std::string& name) {
  for (const UiJobCommand& command : jobCommands) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

UiJobs::UiJobs(fs::path root, std::string program, UiPost post,
               std::function<void(const UiJson&)> broadcast)
    : root_(std::move(root)),
      program_(std::move(program)),
      post_(std::move(post)),
      broadcast_(std::move(broadcast)) {}

int UiJobs::upload(const std::string& body, const std::string& name, UiJson& answer) {
  std::string id = ui_new_secret();
  // A folder per upload keeps two files of the same name apart.
  fs::path folder = root_ / ("upload-" + id);
  std::error_code ec;
  fs::create_directory(folder, ec);
  fs::path path = folder / safe_name(name, "rom.gb");
  std::ofstream out(path, std::ios::binary);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.close();
  // The stream is tested after close, so a failed open, write or final flush all end here, and the
  // folder goes again.
  if (ec || !out) {
    fs::remove_all(folder, ec);
    answer = {{"error", "the upload could not be stored"}};
    return 500;
  }
  uploads_[id] = path;
  answer = {{"upload", id}, {"size", body.size()}};
  return 201;
}

int UiJobs::start(const UiJson& request, UiJson& answer) {
  // stopped_ is set from stop_all on, and finish_if_stopping leaves it set, so no job can start
  // after that.
  if (stopped_) {
    answer = {{"error", "the window is closing"}};
    return 503;
  }
  std::string name = request.value("command", "");
  std::string port = request.value("port", "");
  const UiJobCommand* command = ui_job_command(name);
  // The port must be present exactly when the command uses a device. "read" without a port
  // compares true with false and is refused; "header" without one compares true with true and
  // passes.
  if (command == nullptr || port.empty() != !command->onDevice) {
    answer = {{"error", "a job needs a known command, and a port for a device's"}};
    return 400;
  }
  // Entries in jobs_ are not erased, so the id found here can be looked up with at().
  auto busy = devices_.find(port);
  if (command->onDevice && busy != devices_.end()) {
    answer = {{"error", port + " is busy: job " + std::to_string(busy->second) + " (" +
                            jobs_.at(busy->second)->command + ") runs on it"},
              {"job", busy->second}};
    return 409;
  }
  // The listing opens the ports itself and would collide with a new device job. "header" uses no
  // port and may go on.
  if (command->onDevice && listing_) {
    answer = {{"error", "the devices are being listed; try again in a moment"}};
    return 409;
  }
  fs::path upload;
  if (command->takesRom) {
    // Looked up after the checks above, so a refusal for a busy port leaves the upload in place
    // for another try. Once taken it is out of the map and serves one job.
    auto found = uploads_.find(request.value("upload", ""));
    if (found == uploads_.end()) {
      answer = {{"error", "choose a ROM file first"}};
      return 400;
    }
    upload = found->second;
    uploads_.erase(found);
  }

  auto job = std::make_unique<UiJob>();
  // Ids start at 1 and only rise, so a job's folder name is not reused during a run; list_devices
  // passes 0 for its own child.
  job->id = nextId_++;
  job->command = name;
  job->port = port;
  job->folder = root_ / ("job-" + std::to_string(job->id));
  std::error_code ec;
  fs::create_directories(job->folder / "files", ec);
  if (!upload.empty()) {
    // The ROM lies beside files/, not in it, so ended does not offer it as something the job made.
    job->rom = job->folder / upload.filename();
    fs::rename(upload, job->rom, ec);
    fs::remove_all(upload.parent_path(), ec);
  }
  // Builds the program path, the table's fixed arguments, the port, the page's choices and last
  // the file. A read on /dev/ttyUSB0 runs: read -n -q --events=2 --json -p /dev/ttyUSB0 -- cart.gb
  std::vector<std::string> argv = {program_, command->program};
  for (const char* arg : command->args) {
    if (arg != nullptr) {
      argv.emplace_back(arg);
    }
  }
  if (command->onDevice) {
    argv.push_back("-p");
    argv.push_back(port);
  }
  if (name == "write" && request.value("erase", false)) {
    argv.emplace_back("--erase");
  }
  if (name == "dump" && request.value("save", false)) {
    argv.emplace_back("--save=save.sav");
  }
  // "--" conventionally ends the options, so what follows is taken as a file name. A relative
  // output name lands in files/, the child's working folder.
  if (command->takesRom || command->output != nullptr) {
    argv.emplace_back("--");
    argv.push_back(command->takesRom ? job->rom.string() : command->output);
  }
  std::string error;
  if (!ui_spawn(argv, (job->folder / "files").string(), job->child, error)) {
    // The ROM was moved into this folder, so it is removed too and the page has to upload it
    // again.
    fs::remove_all(job->folder, ec);
    answer = {{"error", error}};
    return 500;
  }
  int id = job->id;
  if (command->onDevice) {
    devices_[port] = id;
  }
  // The reference outlives the move below: the map takes over the pointer while the job itself
  // stays where it is.
  UiJob& started = *job;
  jobs_[id] = std::move(job);
  // The job is in jobs_ before its readers start, so the first line posted can find it. The
  // callbacks hold this, so the UiJobs must outlive them.
  watch(
      started.child, id, post_,
      [this](int jobId, int stream, const std::string& text) { line(jobId, stream, text); },
      [this](int jobId, int code) { ended(jobId, code); });
  send(started, {{"event", "started"}, {"command", name}, {"port", port}});
  answer = {{"job", id}};
  return 201;
}

// Asks the child to stop and returns at once. The job stays running and keeps its port until
// ended; an unknown or finished job gives false.
bool UiJobs::cancel(int id) {
  auto found = jobs_.find(id);
  if (found == jobs_.end() || !found->second->running) {
    return false;
  }
  found->second->cancelled = true;
  ui_cancel_child(found->second->child);
  send(*found->second, {{"event", "cancelling"}});
  return true;
}

// Takes the event by value so that the job's id can be added without touching the caller's copy.
void UiJobs::send(const UiJob& job, UiJson event) {
  event["job"] = job.id;
  broadcast_(event);
}

void UiJobs::line(int id, int stream, const std::string& text) {
  auto found = jobs_.find(id);
  if (found == jobs_.end()) {
    return;
  }
  UiJob& job = *found->second;
  // The standard output brings nothing new: its console lines come again as text events, a
  // --json summary within the result event.
  if (stream == 1) {
    return;
  }
  const UiJson asText = {{"event", "text"}, {"stream", "stderr"}, {"line", text}};
  // Text that does not begin with a brace skips the parser and stays null, which the next test
  // turns into a text event.
  UiJson event = text.size() > 1 && text[0] == '{' ? parse(text) : UiJson();
  // The order matters: the member may be read only once the value is known to be an object that
  // has it.
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
    event = asText;
  }
  // value() throws when a member has another type than its default, as with a "line" that is a
  // number. The raw line is then logged and sent as text.
  try {
    if (!take_event(job, event)) {
      return;
    }
  } catch (const std::exception&) {
    // A line that only looks like an event is the console's text.
    event = asText;
    job.log.push_back(text);
  }
  send(job, event);
}

// Keeps what an event says of the job; false for progress the page need not see yet.
bool UiJobs::take_event(UiJob& job, const UiJson& event) {
  std::string kind = event.value("event", "");
  if (kind == "text") {
    job.log.push_back(event.value("line", ""));
  } else if (kind == "phase") {
    job.phases.push_back(
        {{"name", event.value("name", "")}, {"bytes", event.value("bytes", 0)}, {"done", 0}});
  } else if (kind == "progress" && !job.phases.empty()) {
    // Progress belongs to the latest phase. It is stored before the interval is tested, so state()
    // is current even when the event is held back.
    UiJson& phase = job.phases.back();
    phase["done"] = event.value("done", 0);
    auto now = std::chrono::steady_clock::now();
    bool last = phase["done"] == phase["bytes"];
    // After one passed at 1000 ms, progress at 1040 ms is held back and progress at 1056 ms goes
    // out. Held events do not move lastProgress, or a quick stream would silence itself.
    if (!last && now - job.lastProgress < PROGRESS_INTERVAL) {
      return false;
    }
    job.lastProgress = now;
  } else if (kind == "result") {
    // Its members besides the exit code are the --json summary's.
    job.result = event;
    // {"event":"result","exit":0,"title":"X"} leaves {"title":"X"} as the summary. With nothing
    // left no summary is stored, and readers get null.
    UiJson summary = event;
    summary.erase("event");
    summary.erase("exit");
    if (!summary.empty()) {
      job.result["summary"] = summary;
    }
  }
  return true;
}

void UiJobs::ended(int id, int exitCode) {
  auto found = jobs_.find(id);
  if (found == jobs_.end()) {
    return;
  }
  UiJob& job = *found->second;
  job.running = false;
  job.exitCode = exitCode;
  std::error_code ec;
  // If the folder cannot be opened the error code makes this an empty range. Subfolders are not
  // searched.
  for (const fs::directory_entry& entry : fs::directory_iterator(job.folder / "files", ec)) {
    if (entry.is_regular_file(ec)) {
      job.files.push_back(
          {{"name", entry.path().filename().string()}, {"size", entry.file_size(ec)}});
    }
  }
  if (!job.rom.empty()) {
    fs::remove(job.rom, ec);
  }
  // start accepted the command by the same lookup, so the pointer is not null. The port must be
  // freed before finish_if_stopping tests devices_.
  if (ui_job_command(job.command)->onDevice) {
    devices_.erase(job.port);
  }
  send(job, {{"event", "end"},
             {"exit", exitCode},
             {"cancelled", job.cancelled},
             {"summary", job.result.value("summary", UiJson())},
             {"files", job.files}});
  finish_if_stopping();
}

const UiJob* UiJobs::find(int id) const {
  auto found = jobs_.find(id);
  return found == jobs_.end() ? nullptr : found->second.get();
}

UiJson UiJobs::state() const {
  UiJson out = UiJson::array();
  // The map is ordered by id, so the jobs come in the order they started. Phases and log let a
  // page that loads late catch up.
  for (const auto& [id, job] : jobs_) {
    out.push_back({{"job", id},
                   {"command", job->command},
                   {"port", job->port},
                   {"running", job->running},
                   {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - job->started)
                                      .count()},
                   {"cancelled", job->cancelled},
                   {"exit", job->exitCode},
                   {"phases", job->phases},
                   {"log", job->log},
                   {"summary", job->result.value("summary", UiJson())},
                   {"files", job->files}});
  }
  return out;
}

// Counts device jobs only; a running "header" does not make this true.
bool UiJobs::busy() const {
  return !devices_.empty();
}

void UiJobs::list_devices(const std::function<void(int, UiJson)>& done) {
  if (listing_) {
    done(409, {{"error", "the devices are being listed already"}});
    return;
  }
  // list opens every port it finds; while a job holds one, list asks it nothing (it is held
  // exclusively), and the job's port is shown as this window's.
  listing_ = true;
  // Shared by the two callbacks below, which run after this function has returned.
  auto out = std::make_shared<std::string>();
  UiChild child;
  std::string error;
  if (!ui_spawn({program_, "list", "-n", "--json"}, root_.string(), child, error)) {
    listing_ = false;
    done(500, {{"error", error}});
    return;
  }
  watch(
      child, 0, post_,
      [out](int, int stream, const std::string& text) {
        if (stream == 1) {
          *out += text + "\n";
        }
      },
      [this, out, done](int, int) {
        // Cleared before done and finish_if_stopping run, as the latter waits for it.
        listing_ = false;
        UiJson devices = parse(*out);
        if (!devices.is_array()) {
          done(500, {{"error", "the device list could not be read"}});
          // Needed on this path too, or a stop waiting for the listing would not complete.
          finish_if_stopping();
          return;
        }
        for (UiJson& device : devices) {
          auto busy = devices_.find(device.value("port", ""));
          if (busy != devices_.end()) {
            device["job"] = busy->second;
          }
        }
        // A port held by a job may be absent from the listing; it is added with "found" set to
        // "job" so the page still shows it.
        for (const auto& [port, id] : devices_) {
          bool listed = false;
          for (const UiJson& device : devices) {
            listed = listed || device.value("port", "") == port;
          }
          if (!listed) {
            devices.push_back({{"port", port}, {"found", "job"}, {"job", id}});
          }
        }
        done(200, {{"devices", devices}});
        finish_if_stopping();
      });
}

void UiJobs::stop_all(std::function<void()> done) {
  // Set before the children are cancelled, so that start refuses new jobs and ended finds the
  // callback. With nothing to wait for, the call below runs it at once.
  stopped_ = std::move(done);
  for (auto& [id, job] : jobs_) {
    if (job->running) {
      job->cancelled = true;
      ui_cancel_child(job->child);
    }
  }
  finish_if_stopping();
}

void UiJobs::finish_if_stopping() {
  if (stopped_ && devices_.empty() && !listing_) {
    // Moved out first so that it runs once. The empty function left behind keeps stopped_ true for
    // start and makes later calls harmless.
    auto done = std::move(stopped_);
    stopped_ = [] {};
    done();
  }
}
