#pragma once
// Internal: a prepared statement with its output layout, shared by the query
// (which borrows it while it runs) and the connection's statement cache
// (which keeps it while it is idle). Thread: that of its connection.
#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/fb_api.h"
#include "db/fb_ref.h"

namespace zevo::fb {

struct Preparado {
  Ref<Firebird::IStatement> Statement;
  Ref<Firebird::IMessageMetadata> Output;
  std::vector<unsigned char> Buffer;
  uint64_t Serial = 0;  // the attachment it belongs to
  unsigned Type = 0;
  struct Column {
    std::string Name;
    unsigned Type, Length, Offset, NullOffset, Charset, SubType;
    int Scale;
  };
  std::vector<Column> Columns;

  Preparado() = default;
  Preparado(const Preparado&) = delete;
  Preparado& operator=(const Preparado&) = delete;
  void Release() {
    Output.Reset();
    Status st;
    Statement.Terminar(st, [&](Firebird::IStatement* s) { s->free(&st); });
  }
  ~Preparado() { Release(); }
};

}  // namespace zevo::fb
