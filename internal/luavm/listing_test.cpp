#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/luavm/compile.h"

namespace zuvi::luavm {
namespace {

std::string Listing(std::string_view source) {
  auto proto = CompileSource(source, "t");
  if (!proto) return "ERR " + proto.error().message();
  return (*proto)->String();
}

struct Case {
  std::string source;
  std::string listing;
};

// Each listing was worked out from the instruction-selection rules (locals in place, RK
// constants, move peepholes, jump threading, MOVEN runs) and checked line by line.
TEST(ListingTest, CompilesSourcesToExactListings) {
  const std::vector<Case> cases = {
      {R"lua(local a, b = 1, 2
a, b = b, a
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 4 stacks
.local a ; 0
.local b ; 1
.const 1 ; 0
.const 2 ; 1

[001] LOADK      |  0, 0; R(0) := Kst(0) (line:1)
[002] LOADK      |  1, 1; R(1) := Kst(1) (line:1)
[003] MOVEN      |  2, 1, 3; R(2) := R(1); followed by 3 MOVE ops (line:2)
[004] MOVE      |  3, 0, 0; R(3) := R(0) (line:2)
[005] MOVE      |  1, 3, 0; R(1) := R(3) (line:2)
[006] MOVE      |  0, 2, 0; R(0) := R(2) (line:2)
[007] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:3)
; end of function
)lst"},
      {R"lua(x = 1 + 2 * 3
t = {}
t.y = 1 / 0
z = -0
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 2 stacks
.const x ; 0
.const 7 ; 1
.const t ; 2
.const y ; 3
.const +Inf ; 4
.const z ; 5
.const 0 ; 6

[001] LOADK      |  0, 1; R(0) := Kst(1) (line:1)
[002] SETGLOBAL      |  0, 0; Gbl[Kst(0)] := R(0) (line:1)
[003] NEWTABLE      |  0, 0, 0; R(0) := {} (size = BC) (line:2)
[004] SETGLOBAL      |  0, 2; Gbl[Kst(2)] := R(0) (line:2)
[005] GETGLOBAL      |  0, 2; R(0) := Gbl[Kst(2)] (line:3)
[006] LOADK      |  1, 3; R(1) := Kst(3) (line:3)
[007] SETTABLEKS      |  0, 1, 260; R(0)[RK(1)] := RK(260) ; RK(1) is constant string (line:3)
[008] LOADK      |  0, 6; R(0) := Kst(6) (line:4)
[009] SETGLOBAL      |  0, 5; Gbl[Kst(5)] := R(0) (line:4)
[010] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:5)
; end of function
)lst"},
      {R"lua(local v = a and b
local w = a or b
local c = x < y
local d = not x
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 4 stacks
.local v ; 0
.local w ; 1
.local c ; 2
.local d ; 3
.const a ; 0
.const b ; 1
.const x ; 2
.const y ; 3

[001] GETGLOBAL      |  0, 0; R(0) := Gbl[Kst(0)] (line:1)
[002] TEST      |  0, 0, 0; if not (R(0) <=> 0) then pc++ (line:1)
[003] JMP      |  0, 2; pc+=2 (line:1)
[004] GETGLOBAL      |  0, 1; R(0) := Gbl[Kst(1)] (line:1)
[005] MOVE      |  0, 0, 0; R(0) := R(0) (line:1)
[006] GETGLOBAL      |  1, 0; R(1) := Gbl[Kst(0)] (line:2)
[007] TESTSET      |  1, 1, 1; if (R(1) <=> 1) then R(1) := R(1) else pc++ (line:2)
[008] JMP      |  0, 2; pc+=2 (line:2)
[009] GETGLOBAL      |  1, 1; R(1) := Gbl[Kst(1)] (line:2)
[010] MOVE      |  1, 1, 0; R(1) := R(1) (line:2)
[011] GETGLOBAL      |  2, 2; R(2) := Gbl[Kst(2)] (line:3)
[012] GETGLOBAL      |  3, 3; R(3) := Gbl[Kst(3)] (line:3)
[013] LT      |  1, 2, 3; if ((RK(2) <  RK(3)) ~= 1) then pc++ (line:3)
[014] JMP      |  0, 1; pc+=1 (line:3)
[015] LOADBOOL      |  2, 0, 1; R(2) := (Bool)0; if (1) pc++ (line:3)
[016] LOADBOOL      |  2, 1, 0; R(2) := (Bool)1; if (0) pc++ (line:3)
[017] GETGLOBAL      |  3, 2; R(3) := Gbl[Kst(2)] (line:4)
[018] NOT      |  3, 3, 0; R(3) := not R(3) (line:4)
[019] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:5)
; end of function
)lst"},
      {R"lua(local a, b
if a < b then a = 1 elseif a >= b then b = 2 else a, b = nil end
if a then end
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 4 stacks
.local a ; 0
.local b ; 1
.const 1 ; 0
.const 2 ; 1

[001] LOADNIL      |  0, 1, 0; R(0) := ... := R(1) := nil (line:1)
[002] LT      |  0, 0, 1; if ((RK(0) <  RK(1)) ~= 0) then pc++ (line:2)
[003] JMP      |  0, 2; pc+=2 (line:2)
[004] LOADK      |  0, 0; R(0) := Kst(0) (line:2)
[005] JMP      |  0, 8; pc+=8 (line:2)
[006] LE      |  0, 1, 0; if ((RK(1) <= RK(0)) ~= 0) then pc++ (line:2)
[007] JMP      |  0, 2; pc+=2 (line:2)
[008] LOADK      |  1, 1; R(1) := Kst(1) (line:2)
[009] JMP      |  0, 4; pc+=4 (line:2)
[010] LOADNIL      |  2, 2, 0; R(2) := ... := R(2) := nil (line:2)
[011] LOADNIL      |  3, 3, 0; R(3) := ... := R(3) := nil (line:2)
[012] MOVEN      |  1, 3, 1; R(1) := R(3); followed by 1 MOVE ops (line:2)
[013] MOVE      |  0, 2, 0; R(0) := R(2) (line:2)
[014] TEST      |  0, 0, 0; if not (R(0) <=> 0) then pc++ (line:3)
[015] NOP      |  0, 8 (line:3)
[016] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
; end of function
)lst"},
      {R"lua(local x, y
while x and (y or x ~= 1) do x = x - 1 end
repeat y = y .. "a" until #y > 3
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 4 stacks
.local x ; 0
.local y ; 1
.const 1 ; 0
.const a ; 1
.const 3 ; 2

[001] LOADNIL      |  0, 1, 0; R(0) := ... := R(1) := nil (line:1)
[002] TEST      |  0, 0, 0; if not (R(0) <=> 0) then pc++ (line:2)
[003] JMP      |  0, 6; pc+=6 (line:2)
[004] TEST      |  1, 0, 1; if not (R(1) <=> 1) then pc++ (line:2)
[005] JMP      |  0, 2; pc+=2 (line:2)
[006] EQ      |  1, 0, 256; if ((RK(0) == RK(256)) ~= 1) then pc++ (line:2)
[007] JMP      |  0, 2; pc+=2 (line:2)
[008] SUB      |  0, 0, 256; R(0) := RK(0) - RK(256) (line:2)
[009] JMP      |  0, -8; pc+=-8 (line:2)
[010] MOVE      |  2, 1, 0; R(2) := R(1) (line:3)
[011] LOADK      |  3, 1; R(3) := Kst(1) (line:3)
[012] CONCAT      |  1, 2, 3; R(1) := R(2).. ... ..R(3) (line:3)
[013] LEN      |  2, 1, 0; R(2) := length of R(1) (line:3)
[014] LT      |  0, 258, 2; if ((RK(258) <  RK(2)) ~= 0) then pc++ (line:3)
[015] JMP      |  0, -6; pc+=-6 (line:3)
[016] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
; end of function
)lst"},
      {R"lua(for i = 10, 1, -1 do print(i) end
for k, v in pairs(t) do print(k, v) end
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 8 stacks
.local (for index) ; 0
.local (for limit) ; 1
.local (for step) ; 2
.local i ; 3
.local (for generator) ; 4
.local (for state) ; 5
.local (for control) ; 6
.local k ; 7
.local v ; 8
.const 10 ; 0
.const 1 ; 1
.const -1 ; 2
.const print ; 3
.const pairs ; 4
.const t ; 5

[001] LOADK      |  0, 0; R(0) := Kst(0) (line:1)
[002] LOADK      |  1, 1; R(1) := Kst(1) (line:1)
[003] LOADK      |  2, 2; R(2) := Kst(2) (line:1)
[004] FORPREP      |  0, 3; R(0)-=R(0+2); pc+=3 (line:1)
[005] GETGLOBAL      |  4, 3; R(4) := Gbl[Kst(3)] (line:1)
[006] MOVE      |  5, 3, 0; R(5) := R(3) (line:1)
[007] CALL      |  4, 2, 1; R(4) ... R(4+1-2) := R(4)(R(4+1) ... R(4+2-1)) (line:1)
[008] FORLOOP      |  0, -4; R(0)+=R(0+2); if R(0) <?= R(0+1) then { pc+=-4; R(0+3)=R(0) } (line:1)
[009] GETGLOBAL      |  0, 4; R(0) := Gbl[Kst(4)] (line:2)
[010] GETGLOBAL      |  1, 5; R(1) := Gbl[Kst(5)] (line:2)
[011] CALL      |  0, 2, 4; R(0) ... R(0+4-2) := R(0)(R(0+1) ... R(0+2-1)) (line:2)
[012] JMP      |  0, 4; pc+=4 (line:2)
[013] GETGLOBAL      |  5, 3; R(5) := Gbl[Kst(3)] (line:2)
[014] MOVEN      |  6, 3, 1; R(6) := R(3); followed by 1 MOVE ops (line:2)
[015] MOVE      |  7, 4, 0; R(7) := R(4) (line:2)
[016] CALL      |  5, 3, 1; R(5) ... R(5+1-2) := R(5)(R(5+1) ... R(5+3-1)) (line:2)
[017] TFORLOOP      |  0, 0, 2; R(0+3) ... R(0+3+2) := R(0)(R(0+1) R(0+2)); if R(0+3) ~= nil then { pc++; R(0+2)=R(0+3); } (line:2)
[018] JMP      |  0, -6; pc+=-6 (line:2)
[019] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:3)
; end of function
)lst"},
      {R"lua(local function f(a, ...)
  local n = select("#", ...)
  return f(...)
end
return (f(1)), ...
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 3 stacks
.local f ; 0
.const 1 ; 0


  ; function [0] definition (level 2)
  ; 1 upvalues, 1 params, 4 stacks
  .local a ; 0
  .local arg ; 1
  .local n ; 2
  .upvalue f ; 0
  .const select ; 0
  .const # ; 1

  [001] GETGLOBAL      |  2, 0; R(2) := Gbl[Kst(0)] (line:2)
  [002] LOADK      |  3, 1; R(3) := Kst(1) (line:2)
  [003] VARARG      |  4, 0, 0;  R(4) R(4+1) ... R(4+0-1) = vararg (line:2)
  [004] CALL      |  2, 0, 2; R(2) ... R(2+2-2) := R(2)(R(2+1) ... R(2+0-1)) (line:2)
  [005] GETUPVAL      |  3, 0, 0; R(3) := UpValue[0] (line:3)
  [006] VARARG      |  4, 0, 0;  R(4) R(4+1) ... R(4+0-1) = vararg (line:3)
  [007] TAILCALL      |  3, 0, 0; return R(3)(R(3+1) ... R(3+0-1)) (line:3)
  [008] RETURN      |  3, 0, 0; return R(3) ... R(3+0-2) (line:3)
  [009] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
  ; end of function

[001] CLOSURE      |  0, 0; R(0) := closure(KPROTO[0] R(0) ... R(0+n)) (line:1)
[002] MOVE      |  0, 0, 0; R(0) := R(0) (line:1)
[003] MOVE      |  1, 0, 0; R(1) := R(0) (line:5)
[004] LOADK      |  2, 0; R(2) := Kst(0) (line:5)
[005] CALL      |  1, 2, 2; R(1) ... R(1+2-2) := R(1)(R(1+1) ... R(1+2-1)) (line:5)
[006] VARARG      |  2, 0, 0;  R(2) R(2+1) ... R(2+0-1) = vararg (line:5)
[007] RETURN      |  1, 0, 0; return R(1) ... R(1+0-2) (line:5)
[008] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:6)
; end of function
)lst"},
      {R"lua(local t = {1, 2, 3, k = "v", [10] = f, g()}
local u = {f()}
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 5 stacks
.local t ; 0
.local u ; 1
.const 1 ; 0
.const 2 ; 1
.const 3 ; 2
.const k ; 3
.const v ; 4
.const 10 ; 5
.const f ; 6
.const g ; 7

[001] NEWTABLE      |  0, 3, 3; R(0) := {} (size = BC) (line:1)
[002] LOADK      |  1, 0; R(1) := Kst(0) (line:1)
[003] LOADK      |  2, 1; R(2) := Kst(1) (line:1)
[004] LOADK      |  3, 2; R(3) := Kst(2) (line:1)
[005] SETTABLEKS      |  0, 259, 260; R(0)[RK(259)] := RK(260) ; RK(259) is constant string (line:1)
[006] GETGLOBAL      |  4, 6; R(4) := Gbl[Kst(6)] (line:1)
[007] SETTABLE      |  0, 261, 4; R(0)[RK(261)] := RK(4) (line:1)
[008] GETGLOBAL      |  4, 7; R(4) := Gbl[Kst(7)] (line:1)
[009] CALL      |  4, 1, 0; R(4) ... R(4+0-2) := R(4)(R(4+1) ... R(4+1-1)) (line:1)
[010] SETLIST      |  0, 0, 1; R(0)[(1-1)*FPF+i] := R(0+i) 1 <= i <= 0 (line:1)
[011] NEWTABLE      |  1, 0, 1; R(1) := {} (size = BC) (line:2)
[012] GETGLOBAL      |  2, 6; R(2) := Gbl[Kst(6)] (line:2)
[013] CALL      |  2, 1, 0; R(2) ... R(2+0-2) := R(2)(R(2+1) ... R(2+1-1)) (line:2)
[014] SETLIST      |  1, 0, 1; R(1)[(1-1)*FPF+i] := R(1+i) 1 <= i <= 0 (line:2)
[015] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:3)
; end of function
)lst"},
      {R"lua(local x = 1
local function inc() x = x + 1 return x end
do
  local y = 2
  local get = function() return y end
  goto out
end
::out::
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 3 stacks
.local x ; 0
.local inc ; 1
.local y ; 2
.local get ; 3
.const 1 ; 0
.const 2 ; 1

[001] LOADK      |  0, 0; R(0) := Kst(0) (line:1)

  ; function [0] definition (level 2)
  ; 1 upvalues, 0 params, 2 stacks
  .upvalue x ; 0
  .const 1 ; 0

  [001] GETUPVAL      |  0, 0, 0; R(0) := UpValue[0] (line:2)
  [002] ADD      |  0, 0, 256; R(0) := RK(0) + RK(256) (line:2)
  [003] SETUPVAL      |  0, 0, 0; UpValue[0] := R(0) (line:2)
  [004] GETUPVAL      |  0, 0, 0; R(0) := UpValue[0] (line:2)
  [005] RETURN      |  0, 2, 0; return R(0) ... R(0+2-2) (line:2)
  [006] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:2)
  ; end of function

[002] CLOSURE      |  1, 0; R(1) := closure(KPROTO[0] R(1) ... R(1+n)) (line:2)
[003] MOVE      |  0, 0, 0; R(0) := R(0) (line:2)
[004] LOADK      |  2, 1; R(2) := Kst(1) (line:4)

  ; function [1] definition (level 2)
  ; 1 upvalues, 0 params, 2 stacks
  .upvalue y ; 0

  [001] GETUPVAL      |  0, 0, 0; R(0) := UpValue[0] (line:5)
  [002] RETURN      |  0, 2, 0; return R(0) ... R(0+2-2) (line:5)
  [003] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:5)
  ; end of function

[005] CLOSURE      |  3, 1; R(3) := closure(KPROTO[1] R(3) ... R(3+n)) (line:5)
[006] MOVE      |  0, 2, 0; R(0) := R(2) (line:5)
[007] CLOSE      |  2, 0, 0; close all variables in the stack up to (>=) R(2) (line:6)
[008] JMP      |  0, 1; pc+=1 (line:6)
[009] CLOSE      |  2, 0, 0; close all variables in the stack up to (>=) R(2) (line:7)
[010] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:9)
; end of function
)lst"},
      {R"lua(local s = obj:method(1, "two")
obj.field = s
function obj:m(a) return self.field + a end
function a.b.c() end
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 4 stacks
.local s ; 0
.const obj ; 0
.const method ; 1
.const 1 ; 2
.const two ; 3
.const field ; 4
.const m ; 5
.const a ; 6
.const b ; 7
.const c ; 8

[001] GETGLOBAL      |  0, 0; R(0) := Gbl[Kst(0)] (line:1)
[002] SELF      |  0, 0, 257; R(0+1) := R(0); R(0) := R(0)[RK(257)] (line:1)
[003] LOADK      |  2, 2; R(2) := Kst(2) (line:1)
[004] LOADK      |  3, 3; R(3) := Kst(3) (line:1)
[005] CALL      |  0, 4, 2; R(0) ... R(0+2-2) := R(0)(R(0+1) ... R(0+4-1)) (line:1)
[006] GETGLOBAL      |  1, 0; R(1) := Gbl[Kst(0)] (line:2)
[007] LOADK      |  2, 4; R(2) := Kst(4) (line:2)
[008] SETTABLEKS      |  1, 2, 0; R(1)[RK(2)] := RK(0) ; RK(2) is constant string (line:2)
[009] GETGLOBAL      |  1, 0; R(1) := Gbl[Kst(0)] (line:3)

  ; function [0] definition (level 2)
  ; 0 upvalues, 2 params, 3 stacks
  .local self ; 0
  .local a ; 1
  .const field ; 0

  [001] GETTABLEKS      |  2, 0, 256; R(2) := R(0)[RK(256)] ; RK(256) is constant string (line:3)
  [002] ADD      |  2, 2, 1; R(2) := RK(2) + RK(1) (line:3)
  [003] RETURN      |  2, 2, 0; return R(2) ... R(2+2-2) (line:3)
  [004] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:3)
  ; end of function

[010] CLOSURE      |  2, 0; R(2) := closure(KPROTO[0] R(2) ... R(2+n)) (line:3)
[011] SETTABLE      |  1, 261, 2; R(1)[RK(261)] := RK(2) (line:3)
[012] GETGLOBAL      |  1, 6; R(1) := Gbl[Kst(6)] (line:4)
[013] GETTABLEKS      |  1, 1, 263; R(1) := R(1)[RK(263)] ; RK(263) is constant string (line:4)
[014] LOADK      |  2, 8; R(2) := Kst(8) (line:4)

  ; function [1] definition (level 2)
  ; 0 upvalues, 0 params, 2 stacks

  [001] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
  ; end of function

[015] CLOSURE      |  3, 1; R(3) := closure(KPROTO[1] R(3) ... R(3+n)) (line:4)
[016] SETTABLEKS      |  1, 2, 3; R(1)[RK(2)] := RK(3) ; RK(2) is constant string (line:4)
[017] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:5)
; end of function
)lst"},
      {R"lua(for i = 1, 3 do
  local j = i
  if j == 2 then goto continue end
  fs[j] = function() return j end
  ::continue::
end
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 7 stacks
.local (for index) ; 0
.local (for limit) ; 1
.local (for step) ; 2
.local i ; 3
.local j ; 4
.const 1 ; 0
.const 3 ; 1
.const 2 ; 2
.const fs ; 3

[001] LOADK      |  0, 0; R(0) := Kst(0) (line:1)
[002] LOADK      |  1, 1; R(1) := Kst(1) (line:1)
[003] LOADK      |  2, 0; R(2) := Kst(0) (line:1)
[004] FORPREP      |  0, 11; R(0)-=R(0+2); pc+=11 (line:1)
[005] MOVE      |  4, 3, 0; R(4) := R(3) (line:2)
[006] EQ      |  0, 4, 258; if ((RK(4) == RK(258)) ~= 0) then pc++ (line:3)
[007] JMP      |  0, 2; pc+=2 (line:3)
[008] CLOSE      |  5, 0, 0; close all variables in the stack up to (>=) R(5) (line:3)
[009] JMP      |  0, 5; pc+=5 (line:3)
[010] GETGLOBAL      |  5, 3; R(5) := Gbl[Kst(3)] (line:4)
[011] MOVE      |  6, 4, 0; R(6) := R(4) (line:4)

  ; function [0] definition (level 2)
  ; 1 upvalues, 0 params, 2 stacks
  .upvalue j ; 0

  [001] GETUPVAL      |  0, 0, 0; R(0) := UpValue[0] (line:4)
  [002] RETURN      |  0, 2, 0; return R(0) ... R(0+2-2) (line:4)
  [003] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
  ; end of function

[012] CLOSURE      |  7, 0; R(7) := closure(KPROTO[0] R(7) ... R(7+n)) (line:4)
[013] MOVE      |  0, 4, 0; R(0) := R(4) (line:4)
[014] SETTABLE      |  5, 6, 7; R(5)[RK(6)] := RK(7) (line:4)
[015] CLOSE      |  0, 0, 0; close all variables in the stack up to (>=) R(0) (line:6)
[016] FORLOOP      |  0, -12; R(0)+=R(0+2); if R(0) <?= R(0+1) then { pc+=-12; R(0+3)=R(0) } (line:1)
[017] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:7)
; end of function
)lst"},
      {R"lua(local a, b, c, d, e
a, b, c, d, e = e, d, c, b, a
return a .. b .. c
)lua",
       R"lst(; function [0] definition (level 1)
; 0 upvalues, 0 params, 10 stacks
.local a ; 0
.local b ; 1
.local c ; 2
.local d ; 3
.local e ; 4

[001] LOADNIL      |  0, 4, 0; R(0) := ... := R(4) := nil (line:1)
[002] MOVEN      |  5, 4, 12; R(5) := R(4); followed by 12 MOVE ops (line:2)
[003] MOVE      |  6, 3, 0; R(6) := R(3) (line:2)
[004] MOVE      |  7, 2, 0; R(7) := R(2) (line:2)
[005] MOVE      |  8, 1, 0; R(8) := R(1) (line:2)
[006] MOVE      |  9, 0, 0; R(9) := R(0) (line:2)
[007] MOVE      |  4, 9, 0; R(4) := R(9) (line:2)
[008] MOVE      |  3, 8, 0; R(3) := R(8) (line:2)
[009] MOVE      |  2, 7, 0; R(2) := R(7) (line:2)
[010] MOVE      |  1, 6, 0; R(1) := R(6) (line:2)
[011] MOVE      |  0, 5, 0; R(0) := R(5) (line:2)
[012] MOVE      |  5, 0, 0; R(5) := R(0) (line:3)
[013] MOVE      |  6, 1, 0; R(6) := R(1) (line:3)
[014] MOVE      |  7, 2, 0; R(7) := R(2) (line:3)
[015] CONCAT      |  5, 5, 7; R(5) := R(5).. ... ..R(7) (line:3)
[016] RETURN      |  5, 2, 0; return R(5) ... R(5+2-2) (line:3)
[017] RETURN      |  0, 1, 0; return R(0) ... R(0+1-2) (line:4)
; end of function
)lst"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Listing(c.source), c.listing) << c.source;
  }
}

}  // namespace
}  // namespace zuvi::luavm
