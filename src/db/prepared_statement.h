#pragma once
// Internal: a prepared statement with its output layout, shared by the query
// (which borrows it while it runs) and the connection's statement cache
// (which keeps it while it is idle). Thread: that of its connection.
#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/fb_api.h"

namespace zevo::fb {

struct Preparado {
  Firebird::IStatement* Statement = nullptr;
  Firebird::IMessageMetadata* Output = nullptr;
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
    if (Output) Output->release();
    Output = nullptr;
    if (Statement) {
      Status st;
      Statement->free(&st);
      if (st.Failed()) Statement->release();
    }
    Statement = nullptr;
  }
  ~Preparado() { Release(); }
};

}  // namespace zevo::fb
