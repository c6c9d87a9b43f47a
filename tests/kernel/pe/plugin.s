        .text
        .globl  _SetGlobalPointer
_SetGlobalPointer:
        movl    4(%esp), %eax
        movl    %eax, services
        ret
        .globl  _CreateQuellarDLL
_CreateQuellarDLL:
        call    *__imp__HelperValue
        ret
        .data
services:
        .long   0
table:
        .long   services
        .long   _CreateQuellarDLL
