// Link state and the command protocol: framings, acknowledgement, answers and blocks.
#include <chrono>
#include <cstring>

#include "link_internal.h"
#include "link_ports.h"
#include "rs232.h"
#include "setup.h"

int cport_nr = 7;
int bdrate = BAUD_LOW;
uint8_t cartridgeMode = 1;
uint32_t currAddr = 0;
uint32_t endAddr = 0x7FFF;
uint8_t quorvelPcbVersion = 0;
uint8_t quorvelFirmwareVersion = 0;
uint8_t readBuffer[READ_BUFFER_SIZE];
uint8_t writeBuffer[WRITE_BUFFER_SIZE];
uint8_t flashID[8];
bool deviceFound = false;

static_assert(COM_PORT_COUNT == RS232_PORTNR && COM_NAMED_PORT == RS232_NAMED_PORT,
              "the ports as the serial-port module counts them");
static_assert(PORT_PATH_MAX == RS232_PATH_MAX, "a port path as the serial-port module takes it");
namespace {
constexpr bool same_refusal(ComRefusal ours, int theirs) {
  return static_cast<int>(ours) == theirs;
}
}  // namespace
static_assert(same_refusal(COM_REFUSAL_NONE, RS232_REFUSAL_NONE) &&
                  same_refusal(COM_REFUSAL_DENIED, RS232_REFUSAL_DENIED) &&
                  same_refusal(COM_REFUSAL_BUSY, RS232_REFUSAL_BUSY) &&
                  same_refusal(COM_REFUSAL_MISSING, RS232_REFUSAL_MISSING) &&
                  same_refusal(COM_REFUSAL_NOT_PORT, RS232_REFUSAL_NOT_PORT),
              "the refusals as the serial-port module tells them");

namespace {

constexpr int REQUEST_ATTEMPTS = 25;
constexpr uint16_t REQUEST_WAIT_MS = 10;
constexpr int MAX_BLOCK_DATA = WRITE_BUFFER_SIZE - 1;
constexpr uint16_t BAUD_SWITCH_WAIT_MS = 200;
constexpr long IDLE_POLL_US = 50;
// A wait with no end of its own (an acknowledgement) gives up after this long without any byte:
// a healthy device acknowledges a command or programs a block within milliseconds.
constexpr int SILENCE_LIMIT_MS = 5000;

// The command byte and count data bytes go to the port in one write.
int send_block(char command, const uint8_t* data, int count) {
  unsigned char block[WRITE_BUFFER_SIZE];
  block[0] = static_cast<unsigned char>(command);
  memcpy(&block[1], data, static_cast<size_t>(count));
  RS232_SendBuf(cport_nr, block, count + 1);
  return RS232_drain(cport_nr);
}

// Stores what one poll brought; the caller has checked the room.
void take_bytes(const BlockTarget& target, const unsigned char* chunk, int n, uint16_t total) {
  if (target.file == nullptr) {
    memcpy(&target.buffer[total], chunk, static_cast<size_t>(n));
  } else {
    fwrite(chunk, 1, static_cast<size_t>(n), target.file);
  }
}

// Polls allowed into the buffer from total on; never more than it can still take.
int poll_room(const BlockTarget& target, uint16_t total) {
  if (target.file != nullptr) {
    return POLL_SIZE;
  }
  const int room = target.size - total;
  return room > POLL_SIZE ? POLL_SIZE : room;
}

bool port_lost() {
  return RS232_IsPortLost(cport_nr) != 0;
}

// A stop signal noted in a phase ends the wait before the next sleep; an open read stream is
// closed first.
LinkStatus check_interrupt(bool inStream) {
  if (!interrupt_pending()) {
    return LinkStatus::Ok;
  }
  if (inStream) {
    com_read_stop();
  }
  return LinkStatus::Interrupted;
}

// Sleeps in the kernel until input comes, for at most timeoutMs; what was printed shows first.
// woke: 1 input is there; 0 none came in time; -1 it woke early without input (a signal, or the
// end of a Windows wait's slice). Lost before it sleeps on a
// lost port; Interrupted for a stop signal (an open stream closed).
LinkStatus sleep_for_input(int timeoutMs, bool inStream, int& woke) {
  woke = 0;
  if (port_lost()) {
    return LinkStatus::Lost;
  }
  LinkStatus status = check_interrupt(inStream);
  if (status != LinkStatus::Ok) {
    return status;
  }
  fflush(stdout);
  woke = RS232_WaitForInput(cport_nr, timeoutMs);
  if (woke < 0) {
    status = check_interrupt(inStream);
  }
  return status;
}

// One sleep of a wait with no end of its own: it wakes for input, a signal or the rest of the
// silence limit, nothing else. silentMs counts the silence since the last byte; past
// SILENCE_LIMIT_MS: Silent. ready: input can be read. A wake-up without input counts at least a
// millisecond, so that a wait that cannot sleep still comes to the limit.
LinkStatus sleep_through_silence(int& silentMs, bool& ready) {
  using Clock = std::chrono::steady_clock;
  ready = false;
  // A stop that came in the last sleep, or a lost port, is no silence.
  LinkStatus status = check_interrupt(false);
  if (status != LinkStatus::Ok) {
    return status;
  }
  if (port_lost()) {
    return LinkStatus::Lost;
  }
  if (silentMs >= SILENCE_LIMIT_MS) {
    return LinkStatus::Silent;
  }
  const auto start = Clock::now();
  int woke = 0;
  status = sleep_for_input(SILENCE_LIMIT_MS - silentMs, false, woke);
  if (status != LinkStatus::Ok || woke > 0) {
    ready = woke > 0;
    return status;
  }
  const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  silentMs += slept.count() > 1 ? static_cast<int>(slept.count()) : 1;
  return status;
}

// One sleep of a bounded read, for at most the idle time left; takes the time it took from it
// (at least one idle poll's worth, so that a wake-up without bytes still counts).
LinkStatus sleep_idle(long& idleLeftUs, bool inStream) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const int timeoutMs = static_cast<int>((idleLeftUs + 999) / 1000);
  int woke = 0;
  const LinkStatus status = sleep_for_input(timeoutMs, inStream, woke);
  if (status != LinkStatus::Ok) {
    return status;
  }
  if (woke == 0) {
    idleLeftUs = 0;
    return status;
  }
  const long slept = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  idleLeftUs -= slept > IDLE_POLL_US ? slept : IDLE_POLL_US;
  return status;
}

// The next byte from the device; Silent after SILENCE_LIMIT_MS without one. It was asked for, so
// it is mostly not there yet: the wait comes first, and a read only once it says there is input.
LinkStatus wait_for_byte(uint8_t& byte) {
  int silentMs = 0;
  while (true) {
    bool ready = false;
    const LinkStatus status = sleep_through_silence(silentMs, ready);
    if (status != LinkStatus::Ok) {
      return status;
    }
    if (ready && RS232_PollComport(cport_nr, &byte, 1) > 0) {
      return LinkStatus::Ok;
    }
  }
}

}  // namespace

// One block into the target, sleeping in the kernel between bytes for at most IDLE_LIMIT_US in
// all; Short with fewer bytes than count in total when the device went quiet. Its bytes were just
// asked for: each read comes after a wait, so a block costs one wait and one read when it comes
// whole.
LinkStatus read_block(const BlockTarget& target, int count, int& received) {
  uint16_t total = 0;
  long idleLeftUs = IDLE_LIMIT_US;
  LinkStatus status = LinkStatus::Ok;
  while (total < count && status == LinkStatus::Ok && idleLeftUs > 0) {
    unsigned char chunk[POLL_SIZE];
    const int room = poll_room(target, total);
    if (room <= 0) {
      break;
    }
    status = sleep_idle(idleLeftUs, true);
    if (status != LinkStatus::Ok) {
      break;
    }
    const int n = RS232_PollComport(cport_nr, chunk, room);
    if (n > 0) {
      take_bytes(target, chunk, n, total);
      total = static_cast<uint16_t>(total + n);
    } else if (port_lost()) {
      status = LinkStatus::Lost;
    }
  }
  received = total;
  if (status == LinkStatus::Ok && total < count) {
    status = LinkStatus::Short;
  }
  return status;
}

// What the callers without a status of their own do with a failed exchange: the program's stop.
// True when the exchange went through (or only came short, which the caller sees in its count).
bool went_through(LinkStatus status) {
  if (status == LinkStatus::Ok || status == LinkStatus::Short) {
    return true;
  }
  link_stop(status);
  return false;
}

namespace {
LinkStop programStop = nullptr;
}  // namespace

int set_mode(char command) {
  // A command of 0 formats to an empty text, so nothing goes out.
  char text[2];
  snprintf(text, sizeof text, "%c", command);
  RS232_cputs(cport_nr, text);
  return RS232_drain(cport_nr);
}

int com_send_text(const char* text, bool withNul) {
  // The text and its NUL in one write: the same bytes as one write each, one system call.
  unsigned char frame[WRITE_BUFFER_SIZE];
  const size_t length = strnlen(text, sizeof frame - 1);
  memcpy(frame, text, length);
  size_t size = length;
  if (withNul) {
    frame[size++] = 0;
  }
  if (size > 0) {
    RS232_SendBuf(cport_nr, frame, static_cast<int>(size));
  }
  return RS232_drain(cport_nr);
}

void link_set_stop(LinkStop stop) {
  programStop = stop;
}

void link_stop(LinkStatus status) {
  if (programStop != nullptr && status != LinkStatus::Ok) {
    programStop(status);
  }
}

LinkStatus com_wait_for_ack_status() {
  // Stray bytes are dropped; each one is a sign of life that starts the silence anew.
  uint8_t byte = 0;
  while (true) {
    const LinkStatus status = wait_for_byte(byte);
    if (status != LinkStatus::Ok || byte == '1') {
      return status;
    }
  }
}

int com_wait_for_ack() {
  return went_through(com_wait_for_ack_status()) ? 1 : 0;
}

bool com_wait_for_ack_bounded() {
  long idleLeftUs = IDLE_LIMIT_US;
  LinkStatus status = LinkStatus::Ok;
  while (status == LinkStatus::Ok && idleLeftUs > 0) {
    status = sleep_idle(idleLeftUs, false);
    if (status != LinkStatus::Ok) {
      break;
    }
    unsigned char byte = 0;
    if (RS232_PollComport(cport_nr, &byte, 1) > 0) {
      if (byte == '1') {
        return true;
      }
    } else if (port_lost()) {
      status = LinkStatus::Lost;
    }
  }
  link_stop(status);
  return false;
}

int request_value_or_none(char command) {
  set_mode(command);
  for (int attempt = 0; attempt < REQUEST_ATTEMPTS; attempt++) {
    unsigned char byte = 0;
    if (RS232_PollComport(cport_nr, &byte, 1) > 0) {
      return byte;
    }
    // Ends as soon as the answer is there.
    RS232_WaitForInput(cport_nr, REQUEST_WAIT_MS);
    // Once the device is known to be there, a lost port is no answer of 0.
    if (deviceFound && port_lost()) {
      link_stop(LinkStatus::Lost);
      return -1;
    }
  }
  return -1;
}

int read_cartridge_mode() {
  set_mode('C');
  uint8_t mode = 0;
  went_through(wait_for_byte(mode));
  return mode;
}

LinkStatus com_read_bytes_status(FILE* file, int count, int& received) {
  return read_block(BlockTarget{file, readBuffer, READ_BUFFER_SIZE}, count, received);
}

int com_read_bytes(FILE* file, int count) {
  int received = 0;
  went_through(com_read_bytes_status(file, count, received));
  return received;
}

LinkStatus com_wait_for_bytes_status(int count) {
  unsigned char block[POLL_SIZE];
  int total = 0;
  int silentMs = 0;
  while (total < count) {
    bool ready = false;
    const LinkStatus status = sleep_through_silence(silentMs, ready);
    if (status != LinkStatus::Ok) {
      return status;
    }
    const int n = ready ? RS232_PollComport(cport_nr, block, POLL_SIZE) : 0;
    if (n > 0) {
      total += n;
      silentMs = 0;
    }
  }
  return LinkStatus::Ok;
}

void com_wait_for_bytes(int count) {
  went_through(com_wait_for_bytes_status(count));
}

int com_poll(uint8_t* buffer, int size) {
  return RS232_PollComport(cport_nr, buffer, size);
}

void com_drop_received() {
  RS232_flushRX(cport_nr);
}

int com_wait_for_input(int timeoutMs) {
  return RS232_WaitForInput(cport_nr, timeoutMs);
}

void com_put_letter(const char* letter) {
  RS232_cputs(cport_nr, letter);
}

int com_drain() {
  return RS232_drain(cport_nr);
}

LinkStatus com_switch_to_high_baud() {
  set_mode('>');
  // Held, not let go: another of our programs searching now must find it in use, not take it.
  RS232_CloseComportHeld(cport_nr);
  delay_ms(BAUD_SWITCH_WAIT_MS);
  // A reopen that fails after its own message means the device went away in the switch.
  if (RS232_OpenComport(cport_nr, BAUD_HIGH, LINE_MODE) != 0) {
    return LinkStatus::Lost;
  }
  return LinkStatus::Ok;
}

int com_stuck_latency_ms() {
  return RS232_StuckLatencyMs(cport_nr);
}

void com_close() {
  RS232_CloseComport(cport_nr);
}

int com_write_bytes_from_file(char command, FILE* file, int count) {
  if (count < 1 || count > MAX_BLOCK_DATA) {
    return -1;
  }
  if (file == nullptr) {
    return send_block(command, writeBuffer, count);
  }
  uint8_t data[MAX_BLOCK_DATA];
  // Past the end of the file the block carries 0xFF, the value of erased flash.
  memset(data, 0xFF, static_cast<size_t>(count));
  clearerr(file);
  const size_t got = fread(data, 1, static_cast<size_t>(count), file);
  if (got < static_cast<size_t>(count) && ferror(file) != 0) {
    // Half-read data must not reach the chip; the caller stops at this block.
    return -1;
  }
  return send_block(command, data, count);
}

int com_send_block(char command, const uint8_t* data, int count) {
  if (count < 1 || count > MAX_BLOCK_DATA) {
    return -1;
  }
  return send_block(command, data, count);
}

int com_open_port(int index, int baud) {
  return RS232_OpenComport(index, baud, LINE_MODE);
}

void com_close_port(int index) {
  RS232_CloseComport(index);
}

void com_hold_port(int index) {
  RS232_CloseComportHeld(index);
}

int com_port_refusal(int index) {
  return RS232_OpenRefusal(index);
}

int com_port_device_path(int index, char* path, int pathSize) {
  return RS232_DevicePath(index, path, pathSize);
}

int com_name_port(const char* path) {
  return RS232_NamePort(path);
}

int com_port_index(const char* name) {
  return RS232_GetPortnr(name);
}

int com_set_open_messages(int on) {
  return RS232_SetOpenMessages(on);
}
