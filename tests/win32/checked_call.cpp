/*
 * Calls a 32-bit function with a chosen x87 control word and captures what it leaves behind:
 * result registers, stack pointer shift and floating point state. CallChecked packs its arguments
 * into a Block, and the assembly thunk makes the call and fills the block's out record. The
 * remaining functions read the current thread's x87 state, so that a test can compare it with the
 * expected values.
 */
#include "checked_call.h"

#include <cstddef>

namespace dravink::wine {

namespace {
// The block the thunk reads and writes; offsets are fixed in the assembly.
struct Block {
  const void* fn;         // +0
  const uint32_t* words;  // +4
  uint32_t count;         // +8
  uint32_t returnsFloat;  // +12
  uint16_t cw;            // +16
  CallRecord out;         // +24
};
// The thunk addresses the record's fields from the start of Block, so both layouts count: espDelta
// is at 24 + 8 = 32, eax at 36, swAfter at 24 + 22 = 46.
static_assert(offsetof(Block, out) == 24);
static_assert(offsetof(CallRecord, st0) == 0 && offsetof(CallRecord, espDelta) == 8);
static_assert(offsetof(CallRecord, eax) == 12 && offsetof(CallRecord, edx) == 16);
static_assert(offsetof(CallRecord, cwAfter) == 20 && offsetof(CallRecord, swAfter) == 22);
}  // namespace

extern "C" void dravink_checked_call(Block* block);

// Words are pushed last to first, so words[0] lies nearest the return address. ESP is then
// measured against ESI: 0 means the callee popped its arguments, -12 that three words remained.
// The thunk relies on the callee preserving EBX and ESI. The status word is stored before fstp,
// which would change its stack top.
asm(R"(
        .intel_syntax noprefix
        .text
        .globl  _dravink_checked_call
        .def    _dravink_checked_call; .scl 2; .type 32; .endef
_dravink_checked_call:
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        push    edi
        sub     esp, 4
        fnstcw  word ptr [esp]                  # the caller's control word
        mov     ebx, dword ptr [ebp + 8]
        fninit
        fldcw   word ptr [ebx + 16]
        mov     esi, esp                        # ESP before the arguments
        mov     ecx, dword ptr [ebx + 8]
        mov     edx, dword ptr [ebx + 4]
1:      test    ecx, ecx
        jz      2f
        dec     ecx
        push    dword ptr [edx + ecx * 4]
        jmp     1b
2:      call    dword ptr [ebx]
        mov     ecx, esp
        sub     ecx, esi
        mov     esp, esi
        mov     dword ptr [ebx + 32], ecx
        mov     dword ptr [ebx + 36], eax
        mov     dword ptr [ebx + 40], edx
        fnstsw  word ptr [ebx + 46]
        fnstcw  word ptr [ebx + 44]
        cmp     dword ptr [ebx + 12], 0
        je      3f
        fstp    qword ptr [ebx + 24]
3:      fninit
        fldcw   word ptr [esp]
        add     esp, 4
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
        .att_syntax prefix
)");

// The record starts zeroed, and st0 stays 0 unless returns is Float, since only then is a value
// popped from the x87 stack.
CallRecord CallChecked(const void* fn, const Args& args, Returns returns, uint16_t cw) {
  Block block{fn,
              args.Words().data(),
              static_cast<uint32_t>(args.Words().size()),
              returns == Returns::Float,
              cw,
              {}};
  dravink_checked_call(&block);
  return block.out;
}

// Loads cw and reads it back, as the processor may hold reserved bits at fixed values; comparisons
// need the stored form.
uint16_t AsStored(uint16_t cw) {
  const uint16_t own = ControlWord();
  uint16_t stored;
  asm volatile("fldcw %1\n\tfnstcw %0\n\tfldcw %2" : "=m"(stored) : "m"(cw), "m"(own));
  return stored;
}

uint16_t ControlWord() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// The environment is seven 32-bit words, with the control word first and the tag word third. Each
// register has two tag bits, 11 when empty, so an empty stack reads 0xFFFF.
uint16_t TagWord() {
  uint32_t env[7];  // fnstenv masks every exception: put the control word back
  asm volatile("fnstenv %0\n\tfldcw %0" : "=m"(env));
  return static_cast<uint16_t>(env[2]);
}

}  // namespace dravink::wine
