// dravink_seh_call, see seh_guard.h.
//
// Its stack frame, from the registration record on fs:[0] upward:
//   [rec+0]  previous record            [rec+16] saved edi
//   [rec+4]  handler                    [rec+20] saved esi
//   [rec+8]  frame pointer (ebp)        [rec+24] saved ebx
//   [rec+12] where to copy the record   [rec+28] caller's ebp, return address
#include "win32/seh_guard.h"

// Runs a callback under a handler registered on fs:[0] and turns a structured exception inside it
// into a result of 1. The normal path and the fault path meet at dravink_seh_resume, which needs
// esp at the registration record and the result in eax. The handler copies the record as 20
// dwords, 20 * 4 = 80 bytes, so another size would truncate or overrun it.
static_assert(sizeof(EXCEPTION_RECORD) == 80);
// The handler's test mask 6 is 2 | 4: either flag marks an unwind pass, which must not be caught
// again.
static_assert(EXCEPTION_UNWINDING == 2 && EXCEPTION_EXIT_UNWIND == 4);

// The handler overwrites esi and edi unsaved because the catching path never returns to the
// dispatcher; the pops at dravink_seh_resume restore them from the frame. The registration is
// reloaded into edx after RtlUnwind, which need not preserve that register.
asm(R"(
        .intel_syntax noprefix
        .text
        .globl  _dravink_seh_call
        .def    _dravink_seh_call; .scl 2; .type 32; .endef
_dravink_seh_call:
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        push    edi
        push    dword ptr [ebp + 16]            # caught
        push    ebp
        push    offset _dravink_seh_handler
        push    dword ptr fs:[0]
        mov     dword ptr fs:[0], esp
        push    dword ptr [ebp + 12]            # context
        call    dword ptr [ebp + 8]
        add     esp, 4
        xor     eax, eax
dravink_seh_resume:
        # esp is at the registration record, and fs:[0] points at it.
        mov     ecx, dword ptr [esp]
        mov     dword ptr fs:[0], ecx
        add     esp, 16
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        # cdecl (record, registration, context, dispatcher context)
        .def    _dravink_seh_handler; .scl 3; .type 32; .endef
_dravink_seh_handler:
        mov     eax, dword ptr [esp + 4]
        test    dword ptr [eax + 4], 6          # unwinding: nothing to do here
        jz      1f
        mov     eax, 1                          # ExceptionContinueSearch
        ret
1:
        # Copy the record while the frames that hold it still exist.
        mov     edx, dword ptr [esp + 8]
        mov     esi, eax
        mov     edi, dword ptr [edx + 12]
        mov     ecx, 20
        cld
        rep movsd
        # Run the unwind handlers of the frames inside the call; afterwards
        # fs:[0] points at this registration and RtlUnwind returns here.
        push    0
        push    eax
        push    0
        push    edx
        call    _RtlUnwind@16
        # Resume in dravink_seh_call as if the call had returned 1; its frame
        # gives back the callee-saved registers.
        mov     edx, dword ptr [esp + 8]
        mov     esp, edx
        mov     ebp, dword ptr [edx + 8]
        mov     eax, 1
        jmp     dravink_seh_resume
        .att_syntax prefix
)");
