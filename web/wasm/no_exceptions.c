/*
** The WebAssembly build has no exception handling: the library's C++ is
** compiled to ignore its try blocks, and a throw (only memory running out
** can raise one) stops the call with a trap instead. The JavaScript side
** reports the trap as an Error and drops the instance.
*/
#include <stddef.h>

void* __cxa_allocate_exception(size_t size);
void __cxa_throw(void* exception, void* type, void (*destructor)(void*));

void* __cxa_allocate_exception(size_t size) {
  (void)size;
  __builtin_trap();
}

void __cxa_throw(void* exception, void* type, void (*destructor)(void*)) {
  (void)exception;
  (void)type;
  (void)destructor;
  __builtin_trap();
}
