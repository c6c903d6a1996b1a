# luavm runtime: values, tables, the state and its collector, the interpreter, errors, the host
# API and the base library.
target_sources(zuvi_luavm PRIVATE
  value.h table.h table.cpp block_pool.h call_frame_stack.h call_frame_stack.cpp state.h global.h state.cpp
  gc.cpp errors.cpp arith.cpp interp.cpp
  api.cpp api_more.cpp coroutine.cpp baselib.cpp)

zuvi_executable(zlua SOURCES tools/zlua.cpp DEPS zuvi::luavm)

zuvi_test(luavm_runtime
  SOURCES table_test.cpp runtime_test.cpp corpus_test.cpp call_frame_stack_test.cpp
          stack_options_test.cpp aux_api_test.cpp
  DEPS zuvi::luavm zuvi::platform)
target_sources(zuvi_luavm PRIVATE stringlib.cpp stringlib_format.h stringlib_format.cpp pattern_cache.h)
target_link_libraries(zuvi_luavm PUBLIC zuvi::luavm_pm PRIVATE ICU::uc)
zuvi_test(luavm_stringlib SOURCES stringlib_test.cpp DEPS zuvi::luavm)
target_sources(zuvi_luavm PRIVATE tablelib.cpp mathlib.cpp)
zuvi_test(luavm_tablemath SOURCES tablelib_test.cpp mathlib_test.cpp DEPS zuvi::luavm)

# libFuzzer target for the string.format formatter (with -DZUVI_FUZZ=ON).
zuvi_fuzz_target(luavm_fuzz_format SOURCES fuzz_format.cpp DEPS zuvi::luavm)

# The execution budget and the sandbox (with its utf8 table).
target_sources(zuvi_luavm PRIVATE budget.h budget.cpp sandbox.h sandbox.cpp utf8lib.h utf8lib.cpp)
zuvi_test(luavm_sandbox
  SOURCES budget_test.cpp sandbox_test.cpp sandbox_hostile_test.cpp
  DEPS zuvi::luavm)
