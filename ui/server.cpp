// The window's HTTP server: one thread, Boost.Beast over Asio, on 127.0.0.1 only. Every request
// passes the gate (Host, Origin, the session cookie, the upload limit) before it is routed.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "assets.h"
#include "http_rules.h"
#include "jobs.h"
#include "platform.h"
#include "ui.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* COOKIE_NAME = "qvl_session";
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(60);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Session;

struct Server {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::string token;  // printed once, exchanged on the first visit
  bool tokenUsed = false;
  std::string session;                           // the cookie's value
  std::string firstPort;                         // -p PORT
  fs::path root;                                 // the server's own temporary folder
  std::set<std::shared_ptr<Session>> listeners;  // the pages' event streams
  std::optional<UiJobs> jobs;
  void broadcast(const UiJson& event);
};

void secure(http::fields& fields) {
  fields.set("Content-Security-Policy", UI_CONTENT_SECURITY_POLICY);
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-Frame-Options", "DENY");
  fields.set("Referrer-Policy", "no-referrer");
  fields.set("Cache-Control", "no-store");
}

Response answer(http::status status, unsigned version, std::string body, const char* type) {
  Response response{status, version};
  response.set(http::field::server, "quorvel-rw");
  response.set(http::field::content_type, type);
  secure(response.base());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_answer(int status, unsigned version, const UiJson& body) {
  return answer(static_cast<http::status>(status), version, body.dump(), "application/json");
}

Response refusal(http::status status, unsigned version, const char* why) {
  Response response = answer(status, version, std::string(why) + "\n", "text/plain; charset=utf-8");
  response.keep_alive(false);
  return response;
}

// "/api/jobs/12/cancel": the job's id and what follows it; false for any other path.
bool job_path(const std::string& path, int& id, std::string& rest) {
  static const std::string prefix = "/api/jobs/";
  if (path.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const char* digits = path.c_str() + prefix.size();
  char* end = nullptr;
  const long n = strtol(digits, &end, 10);
  if (end == digits || *end != '/' || n < 1 || n > 1000000000) {
    return false;
  }
  id = static_cast<int>(n);
  rest = end + 1;
  return true;
}

// The path of a target, without its query.
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(UI_UPLOAD_LIMIT);
    stream_.expires_after(REQUEST_TIMEOUT);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // An event for this page's stream.
  void push(const std::string& text) {
    queue_.push_back(text);
    if (queue_.size() == 1) {
      write_next();
    }
  }

 private:
  void on_header(beast::error_code ec) {
    // A declared length over the limit ends the header's parse; the gate still comes first.
    bool tooLarge = ec == http::error::body_limit;
    if (ec && !tooLarge) {
      return close();
    }
    const auto& request = parser_->get();
    std::optional<Response> refused = gate(request);
    if (refused) {
      return send(std::move(*refused));
    }
    if (tooLarge) {
      return send(refusal(http::status::payload_too_large, request.version(),
                          "An upload is at most 64 MB."));
    }
    if (parser_->is_done()) {
      return on_body({});
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code readEc, std::size_t) {
                       self->on_body(readEc);
                     });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return send(refusal(http::status::payload_too_large, 11, "An upload is at most 64 MB."));
    }
    if (ec) {
      return close();
    }
    // A field of the wrong type in a request's JSON is the request's fault, not the server's end.
    unsigned version = parser_->get().version();
    try {
      route(parser_->release());
    } catch (const std::exception& error) {
      send(json_answer(400, version, {{"error", error.what()}}));
    }
  }

  // Refused before routing: a foreign Host, a foreign Origin, no session.
  std::optional<Response> gate(const http::request_parser<http::string_body>::value_type& request) {
    unsigned version = request.version();
    std::string host(request[http::field::host]);
    if (!ui_host_allowed(host, server_.port)) {
      return refusal(http::status::forbidden, version, "This page is served to 127.0.0.1 only.");
    }
    if (request.method() != http::verb::get &&
        !ui_origin_allowed(request[http::field::origin], host)) {
      return refusal(http::status::forbidden, version, "Commands come from the page itself only.");
    }
    std::string cookie = ui_cookie_value(request[http::field::cookie], COOKIE_NAME);
    if (!ui_secret_equal(cookie, server_.session)) {
      std::string token = ui_query_value(request.target(), "token");
      if (request.method() != http::verb::get || server_.tokenUsed ||
          !ui_secret_equal(token, server_.token)) {
        return refusal(http::status::forbidden, version,
                       "Open the address quorvel-rw ui printed, with its token.");
      }
      // The token is good once: the browser keeps a cookie instead, and the address bar loses it.
      server_.tokenUsed = true;
      Response response = answer(http::status::see_other, version, "", "text/plain");
      response.set(http::field::location, std::string(path_of(request.target())));
      response.set(http::field::set_cookie, std::string(COOKIE_NAME) + "=" + server_.session +
                                                "; Path=/; SameSite=Strict; HttpOnly");
      return response;
    }
    return std::nullopt;
  }

  void route(Request request) {
    std::string path(path_of(request.target()));
    unsigned version = request.version();
    bool get = request.method() == http::verb::get;
    bool post = request.method() == http::verb::post;
    if (get && path == "/api/events") {
      return start_events();
    }
    if (get && path == "/api/state") {
      return send(json_answer(200, version,
                              {{"jobs", server_.jobs->state()}, {"port", server_.firstPort}}));
    }
    if (post && path == "/api/devices") {
      auto self = shared_from_this();
      server_.jobs->list_devices([self, version](int status, const UiJson& body) {
        self->send(json_answer(status, version, body));
      });
      return;
    }
    if (post && path == "/api/uploads") {
      UiJson body;
      int status = server_.jobs->upload(request.body(), std::string(request["X-File-Name"]), body);
      return send(json_answer(status, version, body));
    }
    if (post && path == "/api/jobs") {
      UiJson body = UiJson::parse(request.body(), nullptr, false);
      if (request[http::field::content_type] != "application/json" || !body.is_object()) {
        return send(json_answer(400, version, {{"error", "a job is asked for as a JSON object"}}));
      }
      UiJson reply;
      int status = server_.jobs->start(body, reply);
      return send(json_answer(status, version, reply));
    }
    int id = 0;
    std::string rest;
    if (post && job_path(path, id, rest) && rest == "cancel") {
      bool cancelled = server_.jobs->cancel(id);
      return send(json_answer(cancelled ? 202 : 404, version, {{"cancelled", cancelled}}));
    }
    if (get && job_path(path, id, rest) && rest.rfind("files/", 0) == 0) {
      return download(id, rest.substr(6), version);
    }
    if (get) {
      std::string asset = path == "/" ? "/index.html" : path;
      for (int i = 0; i < uiAssetCount; ++i) {
        if (asset == uiAssets[i].path) {
          return send(
              answer(http::status::ok, version,
                     std::string(reinterpret_cast<const char*>(uiAssets[i].data), uiAssets[i].size),
                     uiAssets[i].type));
        }
      }
    }
    send(json_answer(404, version, {{"error", "no such page"}}));
  }

  // Only a finished job's own files, by the names it listed.
  void download(int id, const std::string& name, unsigned version) {
    const UiJob* job = server_.jobs->find(id);
    bool listed = false;
    if (job != nullptr && !job->running) {
      for (const UiJson& file : job->files) {
        listed = listed || file.value("name", "") == name;
      }
    }
    if (!listed) {
      return send(json_answer(404, version, {{"error", "no such file"}}));
    }
    http::response<http::file_body> response{http::status::ok, version};
    beast::error_code ec;
    response.body().open((job->folder / "files" / name).string().c_str(), beast::file_mode::scan,
                         ec);
    if (ec) {
      return send(json_answer(404, version, {{"error", "no such file"}}));
    }
    response.set(http::field::content_type, "application/octet-stream");
    response.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    secure(response.base());
    response.prepare_payload();
    auto shared = std::make_shared<http::response<http::file_body>>(std::move(response));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code writeEc, std::size_t) {
                        if (writeEc) {
                          return self->close();
                        }
                        self->read();
                      });
  }

  void send(Response response) {
    auto shared = std::make_shared<Response>(std::move(response));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
                        if (ec || shared->need_eof()) {
                          return self->close();
                        }
                        self->read();
                      });
  }

  void start_events() {
    stream_.expires_never();
    http::response<http::empty_body> head{http::status::ok, 11};
    head.set(http::field::content_type, "text/event-stream");
    secure(head.base());
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (const auto& field : head.base()) {
      text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    text += "\r\n: events\n\n";
    server_.listeners.insert(shared_from_this());
    push(text);
    // The page going away shows as the end of its request stream.
    auto scratch = std::make_shared<std::array<char, 64>>();
    stream_.async_read_some(
        asio::buffer(*scratch),
        [self = shared_from_this(), scratch](beast::error_code, std::size_t) { self->close(); });
  }

  void write_next() {
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          return self->close();
                        }
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) {
                          self->write_next();
                        }
                      });
  }

  void close() {
    server_.listeners.erase(shared_from_this());
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<std::string> queue_;
};

void Server::broadcast(const UiJson& event) {
  std::string text = "data: " + event.dump() + "\n\n";
  for (const std::shared_ptr<Session>& listener : listeners) {
    listener->push(text);
  }
}

void accept(Server& server) {
  server.acceptor.async_accept([&server](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      return;  // closed: the server is stopping
    }
    std::make_shared<Session>(server, std::move(socket))->read();
    accept(server);
  });
}

bool listen(Server& server, const char* name, int port) {
  beast::error_code ec;
  tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
  server.acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    server.acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    server.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d: %s\n", name, port, ec.message().c_str());
    return false;
  }
  server.port = server.acceptor.local_endpoint().port();
  return true;
}

}  // namespace

int ui_run(const UiSettings& settings) {
  const char* name = settings.name;
  Server server;
  server.firstPort = settings.port != nullptr ? settings.port : "";
  server.token = ui_new_secret();
  server.session = ui_new_secret();
  if (server.token.empty() || server.session.empty()) {
    fprintf(stderr, "%s: the system's random generator failed\n", name);
    return 1;
  }
  std::error_code ec;
  server.root = fs::temp_directory_path(ec) / ("quorvel-rw-ui-" + ui_new_secret());
  if (ec || !fs::create_directory(server.root, ec)) {
    fprintf(stderr, "%s: cannot make a temporary folder: %s\n", name, ec.message().c_str());
    return 1;
  }
  if (!listen(server, name, settings.listen)) {
    fs::remove_all(server.root, ec);
    return 1;
  }
  server.jobs.emplace(
      server.root, ui_self_path(),
      [&server](std::function<void()> work) { asio::post(server.io, std::move(work)); },
      [&server](const UiJson& event) { server.broadcast(event); });

  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/?token=" + server.token;
  printf("The window is at %s\nCtrl+C ends it.\n", url.c_str());
  fflush(stdout);
  if (!settings.noBrowser) {
    ui_open_browser(url);
  }

  asio::signal_set signals(server.io, SIGINT, SIGTERM);
  signals.async_wait([&server](beast::error_code, int) {
    beast::error_code closeEc;
    server.acceptor.close(closeEc);
    server.jobs->stop_all([&server] { server.io.stop(); });
  });
  accept(server);
  server.io.run();
  fs::remove_all(server.root, ec);
  return 0;
}
