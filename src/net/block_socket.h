#pragma once
// TBlockSocket: a blocking TCP socket (IPv4 or IPv6) with a receive buffer,
// reads that wait up to a time-out, sends that loop until everything is
// written, and an error number left behind by every operation.
//
// Errors use the Windows sockets numbering (10054 reset or orderly close by the
// peer, 10060 time-out, 10048 address in use, ...); Linux errno values are
// mapped onto it. Nothing raises unless RaiseExcept is set; then every error
// except 10035/10036 raises ESocketError("TCP/IP Socket error %d: %s").
//
// Threads: one thread reads. Another thread may send on the object or close it
// while the reader waits: CloseSocket shuts the socket down, which wakes the
// reader, and the descriptor is released only when no call is using it any
// more, so a closed number is never reused under a running call. Sends from
// several threads are serialised. LastError is the last error of any thread.
// Sends never raise SIGPIPE.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/exception.h"
#include "runtime/mutex.h"
#include "util/bytes.h"
#include "util/leitura_enquadrada.h"

namespace zevo {

class ESocketError : public Exception {
 public:
  ESocketError(int code, const std::string& desc);
  int ErrorCode;
  std::string ErrorMessage;
};

// Windows sockets error numbers: every error the socket layer reports is one
// of these (Linux errno values are mapped onto them). TBlockSocket::GetErrorDesc
// gives each its description.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// Why a TCP server connection ended when no socket error says it: these
// negative numbers travel in the same error field as the socket numbers
// above. They have no description of their own (GetErrorDesc reads "Other
// Winsock error (-1)" and so on); GetErrorName names them.
enum : int {
  DISCONNECT_TERMINATED = -1,          // the connection thread was asked to terminate
  DISCONNECT_NO_SOCKET = -2,           // the connection's socket has no handle
  DISCONNECT_SERVER_DISABLED = -3,     // the listening thread is disabled
  DISCONNECT_SERVER_TERMINATING = -4,  // the listening thread is terminating
  DISCONNECT_NO_SERVER = -5,           // no listening thread; Desativar's notice per connection
  DISCONNECT_DEACTIVATED = -6,         // Desativar's single closing notice, with no socket
};

class TBlockSocket : private FonteBytes {
 public:
  static constexpr int INVALID_SOCKET = -1;
  // Reads never ask the system for more than this at once.
  static constexpr int kMaxPacket = 65536;

  TBlockSocket();
  ~TBlockSocket() override;  // closes
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  // The descriptor, INVALID_SOCKET when closed.
  int Handle() const;

  // ---- set-up ----
  // Does nothing for "0.0.0.0" + "0" on an object with no socket yet.
  void Bind(const std::string& IP, const std::string& Port);
  void Listen();
  // Accepts one client and returns its descriptor (INVALID_SOCKET on error);
  // the caller attaches it to another object with Socket().
  int Accept();
  // With ConnectionTimeout > 0 waits at most that long (then 10060).
  void Connect(const std::string& IP, const std::string& Port);
  // Attaches a descriptor (this object then owns it).
  void Socket(int handle);
  // Linger option with Linger / 1000 seconds; queued while there is no socket.
  void SetLinger(bool Enable, int Linger);
  // Without a pending error: shuts the sending side and discards unread data;
  // then closes. Any thread.
  void CloseSocket();

  // ---- reading (one thread); Timeout in ms, -1 without limit ----
  bool CanRead(int Timeout);
  bool CanWrite(int Timeout);
  int WaitingData();
  int WaitingDataEx();
  // What has arrived (at most 65536 bytes); 10054 and empty when the peer has
  // closed, 10060 and empty after Timeout without data.
  Bytes RecvPacket(int Timeout);
  // Data up to (not including) Terminator; what follows stays for the next
  // read. Gathering more than MaxLineLength bytes without the terminator ends
  // with 10040 ("Message too long") and drops what was gathered. On any other
  // error (a raised one too) what was gathered stays in the receive buffer.
  // Without InterPacketTimeout, Timeout bounds the whole read (then 10060).
  Bytes RecvTerminated(int Timeout, const Bytes& Terminator);
  // Exactly Length bytes; the surplus stays for the next read. On an error
  // the result is empty and what was gathered stays in the receive buffer.
  Bytes RecvBufferStr(int Length, int Timeout);
  uint8_t RecvByte(int Timeout);
  void Purge();
  // Bytes received and not yet handed out.
  Bytes LineBuffer() const;

  // ---- sending (any thread) ----
  void SendString(const Bytes& Data);
  void SendByte(uint8_t b);
  int SendBuffer(const void* Buffer, int Length);
  // One send that never waits: returns the bytes the system took (0 when its
  // buffer is full). A failure leaves its number in Erro (0 otherwise) and
  // does not touch LastError. Any thread.
  int SendNonBlocking(const char* Buffer, int Length, int& Erro);
  // Waits up to Timeout ms (-1 without limit) until the socket is readable
  // (or has buffered data), writable when WantWrite, or ExtraFd (-1 for none)
  // is readable. False on a closed socket. Any thread.
  bool WaitEvents(bool WantWrite, int ExtraFd, int Timeout, bool& Readable, bool& Writable,
                  bool& Extra);

  // ---- addresses (numeric text) ----
  std::string GetRemoteSinIP() const;
  std::string GetLocalSinIP() const;
  int GetRemoteSinPort() const;
  int GetLocalSinPort() const;

  // ---- errors ----
  int LastError() const { return last_error_.load(); }
  std::string LastErrorDesc() const { return GetErrorDesc(LastError()); }
  // The description of a socket error number ("" for 0, "Other Winsock
  // error (n)" for a number without one, the disconnect reasons included).
  static std::string GetErrorDesc(int ErrorCode);
  // The symbolic name of a socket error number or disconnect reason
  // ("WSAECONNRESET", "DISCONNECT_TERMINATED"); "" for 0 and unknown numbers.
  static const char* GetErrorName(int ErrorCode);
  // Linux errno to the Windows numbering; an errno without an equivalent is
  // returned unchanged.
  static int ErrnoToWinsock(int err);

  // ---- settings ----
  bool RaiseExcept = false;
  bool InterPacketTimeout = true;
  int SendMaxChunk = 65536;
  int NonblockSendTimeout = 15000;
  int ConnectionTimeout = 0;
  int MaxSendBandwidth = 0;
  int MaxRecvBandwidth = 0;
  // Cap of one RecvTerminated; 0 means no cap.
  int MaxLineLength = 65536;
  // Informational back-reference (the TCP server stores its connection thread).
  void* Owner = nullptr;

  // Bytes sent and received since the descriptor was created or attached.
  uint64_t SendCounter() const { return sent_.load(); }
  uint64_t RecvCounter() const { return received_.load(); }

 private:
  class Use;  // keeps the descriptor open during one system call
  void ResetError() { last_error_.store(0); }
  // Stores the error (0 ignored) and raises when RaiseExcept.
  void SetError(int winsock_error);
  void ErrnoError(int err) { SetError(ErrnoToWinsock(err)); }
  bool CreateSocket(int family);
  void RecordAddresses();
  bool PollFor(short events, int timeout, bool& ready);
  Bytes TakeBuffer();
  void PutBackBuffer(Bytes data);
  // The framed reads' byte source: packets from RecvPacket, surplus back into
  // the receive buffer.
  bool LerPacote(int TimeoutMs, Bytes& Dados) override;
  void Devolver(Bytes Dados) override { PutBackBuffer(std::move(Dados)); }
  RegrasLeitura Regras(int Timeout) const;
  void LimitBandwidth(uint32_t& next, int bandwidth, size_t len);

  mutable Mutex m_;
  int handle_ GUARDED_BY(m_) = INVALID_SOCKET;
  int users_ GUARDED_BY(m_) = 0;
  // Descriptor to close when users_ drops to 0.
  int close_pending_ GUARDED_BY(m_) = INVALID_SOCKET;
  Bytes buffer_ GUARDED_BY(m_);
  struct Linger {
    bool enable;
    int seconds;
  };
  std::vector<Linger> pending_ GUARDED_BY(m_);
  std::string local_ip_ GUARDED_BY(m_), remote_ip_ GUARDED_BY(m_);
  int local_port_ GUARDED_BY(m_) = 0, remote_port_ GUARDED_BY(m_) = 0;
  Mutex send_m_;  // serialises senders
  uint32_t next_send_ GUARDED_BY(send_m_) = 0;
  uint32_t next_recv_ = 0;  // the reading thread's own
  std::atomic<int> last_error_{0};
  std::atomic<uint64_t> sent_{0}, received_{0};
};

}  // namespace zevo
