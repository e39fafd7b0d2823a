// The thread's chain of exception handlers registered on the stack: the
// thread's information block holds its head at fs:0, and each record begins
// with the next record and the handler.
#pragma once

namespace host {

inline void* handler_chain_head() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

inline void set_handler_chain_head(void* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

} // namespace host
