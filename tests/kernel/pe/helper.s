        .text
        .globl  _HelperValue
_HelperValue:
        movl    $42, %eax
        ret
