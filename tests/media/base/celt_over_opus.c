/* A CELT library for the binding tests. Debian ships no libcelt, but it ships libopus, whose
 * custom-mode coder is CELT's successor: each celt_* entry point here forwards to its
 * opus_custom_* counterpart, so the binding drives a real coder. Entry points the binding does
 * not call answer an error. */
#include <stdarg.h>
#include <stdlib.h>

/* Maps a CELT-style C interface onto libopus's custom-mode coder. The create calls return a Coder,
   which pairs a mode with the encoder or decoder built on it; encode, decode and control calls
   unwrap that handle and hand back libopus's result unchanged. A handle must go to the calls of
   the side, encoder or decoder, that created it, and is destroyed once. The size, init, float and
   custom-mode coder entry points do no work and report kUnimplemented. The opus prototypes are
   declared by hand, so they must match the library exactly: the C linker compares names, not
   types. */
typedef struct OpusCustomMode OpusCustomMode;
OpusCustomMode* opus_custom_mode_create(int rate, int frame_size, int* error);
void opus_custom_mode_destroy(OpusCustomMode* mode);
void* opus_custom_encoder_create(const OpusCustomMode* mode, int channels, int* error);
void opus_custom_encoder_destroy(void* st);
int opus_custom_encode(void* st, const short* pcm, int frame_size, unsigned char* out, int max);
int opus_custom_encoder_ctl(void* st, int request, ...);
void* opus_custom_decoder_create(const OpusCustomMode* mode, int channels, int* error);
void opus_custom_decoder_destroy(void* st);
int opus_custom_decode(void* st, const unsigned char* data, int len, short* pcm, int frame_size);
int opus_custom_decoder_ctl(void* st, int request, ...);
const char* opus_strerror(int error);

/* -5 is also libopus's code for an unimplemented request, so celt_strerror can describe it like
   the codes that come from the library. */
enum { kBadArg = -1, kUnimplemented = -5 };

/* The coder state refers to its mode for as long as it lives, so both are kept together and the
   mode is released last. */
typedef struct {
  OpusCustomMode* mode;
  void* st;
} Coder;

/* A 20 ms mode; the binding codes frames of that size or a half, a quarter or an eighth. */
static Coder* make(int rate, int channels, int* error, int encoder) {
  /* Zeroed memory leaves st NULL when no mode can be made, which the check further down relies on. */
  Coder* c = calloc(1, sizeof *c);
  int err = 0;
  /* At 48000 Hz this is 960 samples per channel, so a 480-sample frame is the half size. */
  c->mode = opus_custom_mode_create(rate, rate / 50, &err);
  if (c->mode != NULL)
    c->st = encoder ? opus_custom_encoder_create(c->mode, channels, &err)
                    : opus_custom_decoder_create(c->mode, channels, &err);
  /* Written on success as well, as 0, so the caller need not clear it first. */
  if (error != NULL) *error = err;
  /* One test covers both failures, a refused mode and a refused coder; the mode exists only in the
     second case. */
  if (c->st == NULL) {
    if (c->mode != NULL) opus_custom_mode_destroy(c->mode);
    free(c);
    return NULL;
  }
  return c;
}

/* Returns the bare opus mode, not a Coder, so it belongs with celt_mode_destroy and no other
   destroy call. */
void* celt_mode_create(int rate, int frame_size, int* error) {
  return opus_custom_mode_create(rate, frame_size, error);
}
void celt_mode_destroy(void* mode) { opus_custom_mode_destroy(mode); }
int celt_encoder_get_size(int channels) { (void)channels; return kUnimplemented; }
void* celt_encoder_create(int rate, int channels, int* error) {
  return make(rate, channels, error, 1);
}
int celt_encoder_init(void* st, int rate, int channels, int* error) {
  (void)st, (void)rate, (void)channels;
  if (error != NULL) *error = kUnimplemented;
  return kUnimplemented;
}
void celt_encoder_destroy(Coder* c) {
  if (c == NULL) return;
  /* State first, then the mode it points to, then the pair that holds both pointers. */
  opus_custom_encoder_destroy(c->st);
  opus_custom_mode_destroy(c->mode);
  free(c);
}
int celt_encode_float(void* st, const float* pcm, int frame_size, unsigned char* out, int max) {
  (void)st, (void)pcm, (void)frame_size, (void)out, (void)max;
  return kUnimplemented;
}
/* Gives the number of bytes written to out, at most max, or a negative libopus error. */
int celt_encode(Coder* c, const short* pcm, int frame_size, unsigned char* out, int max) {
  return opus_custom_encode(c->st, pcm, frame_size, out, max);
}
/* Every request the tests make takes one integer argument. */
int celt_encoder_ctl(Coder* c, int request, ...) {
  /* C cannot forward a variable argument list to another variadic function, so the value is read
     as an int and passed again. A request whose argument is a pointer does not fit this path. */
  va_list ap;
  va_start(ap, request);
  const int value = va_arg(ap, int);
  va_end(ap);
  return opus_custom_encoder_ctl(c->st, request, value);
}
int celt_encoder_get_size_custom(const void* mode, int channels) {
  (void)mode, (void)channels;
  return kUnimplemented;
}
void* celt_encoder_create_custom(const void* mode, int channels, int* error) {
  (void)mode, (void)channels;
  /* The NULL result and the code both tell the caller that nothing was created. */
  if (error != NULL) *error = kUnimplemented;
  return NULL;
}
int celt_encoder_init_custom(void* st, const void* mode, int channels, int* error) {
  (void)st, (void)mode, (void)channels;
  if (error != NULL) *error = kUnimplemented;
  return kUnimplemented;
}
int celt_decoder_get_size(int channels) { (void)channels; return kUnimplemented; }
void* celt_decoder_create(int rate, int channels, int* error) {
  return make(rate, channels, error, 0);
}
int celt_decoder_init(void* st, int rate, int channels, int* error) {
  (void)st, (void)rate, (void)channels;
  if (error != NULL) *error = kUnimplemented;
  return kUnimplemented;
}
void celt_decoder_destroy(Coder* c) {
  if (c == NULL) return;
  opus_custom_decoder_destroy(c->st);
  opus_custom_mode_destroy(c->mode);
  free(c);
}
int celt_decode_float(void* st, const unsigned char* data, int len, float* pcm, int frame_size) {
  (void)st, (void)data, (void)len, (void)pcm, (void)frame_size;
  return kUnimplemented;
}
/* Gives the samples decoded per channel, or a negative libopus error; frame_size is the room in
   pcm, per channel. */
int celt_decode(Coder* c, const unsigned char* data, int len, short* pcm, int frame_size) {
  return opus_custom_decode(c->st, data, len, pcm, frame_size);
}
int celt_decoder_ctl(Coder* c, int request, ...) {
  va_list ap;
  va_start(ap, request);
  const int value = va_arg(ap, int);
  va_end(ap);
  return opus_custom_decoder_ctl(c->st, request, value);
}
int celt_decoder_get_size_custom(const void* mode, int channels) {
  (void)mode, (void)channels;
  return kUnimplemented;
}
void* celt_decoder_create_custom(const void* mode, int channels, int* error) {
  (void)mode, (void)channels;
  if (error != NULL) *error = kUnimplemented;
  return NULL;
}
int celt_decoder_init_custom(void* st, const void* mode, int channels, int* error) {
  (void)st, (void)mode, (void)channels;
  if (error != NULL) *error = kUnimplemented;
  return kUnimplemented;
}
const char* celt_strerror(int error) { return opus_strerror(error); }
