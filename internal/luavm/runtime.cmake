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
  DEPS zuvi::luavm)
target_sources(zuvi_luavm PRIVATE stringlib.cpp stringlib_format.h stringlib_format.cpp pattern_cache.h)
target_link_libraries(zuvi_luavm PUBLIC zuvi::luavm_pm PRIVATE ICU::uc)
zuvi_test(luavm_stringlib SOURCES stringlib_test.cpp DEPS zuvi::luavm)
target_sources(zuvi_luavm PRIVATE tablelib.cpp mathlib.cpp)
zuvi_test(luavm_tablemath SOURCES tablelib_test.cpp mathlib_test.cpp DEPS zuvi::luavm)

# libFuzzer target for the string.format formatter (clang only, with -DZUVI_FUZZ=ON, declared by
# the parse package). Like the other fuzz targets it builds its sources itself and force-includes
# the parse package's std::expected stand-in. The formatter needs no state, but value text lives
# with the state, so the runtime and the parts of base it uses come along.
if(ZUVI_FUZZ)
  set(rt_dir ${PROJECT_SOURCE_DIR}/internal/luavm)
  set(rt_base_dir ${PROJECT_SOURCE_DIR}/base)
  add_executable(zuvi_luavm_fuzz_format ${rt_dir}/fuzz_format.cpp
    ${rt_base_dir}/error.cpp ${rt_base_dir}/clock.cpp ${rt_base_dir}/context.cpp ${rt_base_dir}/random.cpp
    ${rt_base_dir}/encoding.cpp ${rt_base_dir}/text.cpp
    ${rt_dir}/ast/token.cpp ${rt_dir}/ast/ast.cpp
    ${rt_dir}/parse/lexer.cpp ${rt_dir}/parse/parser.cpp
    ${rt_dir}/pm/compile.cpp ${rt_dir}/pm/machine.cpp
    ${rt_dir}/number.cpp ${rt_dir}/opcodes.cpp ${rt_dir}/listing.cpp
    ${rt_dir}/compile.cpp ${rt_dir}/codegen_state.cpp ${rt_dir}/codegen_expr.cpp
    ${rt_dir}/codegen_stmt.cpp ${rt_dir}/codegen_cond.cpp
    ${rt_dir}/table.cpp ${rt_dir}/call_frame_stack.cpp ${rt_dir}/state.cpp ${rt_dir}/gc.cpp
    ${rt_dir}/errors.cpp
    ${rt_dir}/arith.cpp ${rt_dir}/interp.cpp ${rt_dir}/api.cpp ${rt_dir}/api_more.cpp
    ${rt_dir}/coroutine.cpp ${rt_dir}/baselib.cpp ${rt_dir}/stringlib.cpp
    ${rt_dir}/stringlib_format.cpp ${rt_dir}/tablelib.cpp ${rt_dir}/mathlib.cpp
    ${rt_dir}/budget.cpp)
  target_include_directories(zuvi_luavm_fuzz_format PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuvi_luavm_fuzz_format PRIVATE fmt::fmt ICU::uc ICU::i18n ICU::data)
  target_compile_options(zuvi_luavm_fuzz_format PRIVATE -fsanitize=fuzzer,address,undefined
    -include ${rt_dir}/parse/fuzz_expected_shim.h)
  target_link_options(zuvi_luavm_fuzz_format PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(zuvi_luavm_fuzz_format PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# The execution budget and the sandbox (with its utf8 table).
target_sources(zuvi_luavm PRIVATE budget.h budget.cpp sandbox.h sandbox.cpp utf8lib.h utf8lib.cpp)
zuvi_test(luavm_sandbox
  SOURCES budget_test.cpp sandbox_test.cpp sandbox_hostile_test.cpp
  DEPS zuvi::luavm)
