# The shop schema and demo data, built into the shop library so the program
# can create the demo database without the sql/ folder beside it.
if(TARGET shop)
  set(_zevo_sql_dir ${CMAKE_CURRENT_SOURCE_DIR}/sql)
  file(READ ${_zevo_sql_dir}/schema.sql ZEVO_SQL_ESQUEMA)
  file(READ ${_zevo_sql_dir}/demo_data.sql ZEVO_SQL_DADOS)
  set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_zevo_sql_dir}/schema.sql ${_zevo_sql_dir}/demo_data.sql)
  set(_zevo_sql_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/shop_sql.cpp)
  file(CONFIGURE OUTPUT ${_zevo_sql_cpp} @ONLY CONTENT [==[
// Generated from sql/schema.sql and sql/demo_data.sql. Do not edit.
namespace zevo::detail {
extern const char* const kSqlEsquemaLoja;
extern const char* const kSqlDadosDemo;
const char* const kSqlEsquemaLoja = R"zevo_sql(@ZEVO_SQL_ESQUEMA@)zevo_sql";
const char* const kSqlDadosDemo = R"zevo_sql(@ZEVO_SQL_DADOS@)zevo_sql";
}  // namespace zevo::detail
]==])
  target_sources(shop PRIVATE ${_zevo_sql_cpp})
endif()
