#ifndef ZEMB_PLATFORM_PRINTF_FORMAT_H_
#define ZEMB_PLATFORM_PRINTF_FORMAT_H_

// Marks a function taking a printf format as argument `format_index` and its
// values from `first_value` on, so that the compiler checks every call. On
// Windows the C99 printf of mingw-w64 (__USE_MINGW_ANSI_STDIO) is the one
// used, not the system's older one.
#if defined(__MINGW32__)
#define ZEMB_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(gnu_printf, format_index, first_value)))
#else
#define ZEMB_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#endif

#endif  // ZEMB_PLATFORM_PRINTF_FORMAT_H_
