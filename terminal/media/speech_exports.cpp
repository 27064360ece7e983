// The speech exports: each forwards its arguments to the media binding's call of the same name.
#include "terminal/media/speech_media.h"
#include "qlterminal/ql_speech.h"

namespace m = qlterminal::media;

// Each export returns exactly what the binding returns, so -1 reports a null handle or pointer.
QL_EXTERN_C void* ql_g729a_init_encoder_vc6(void) { return m::ql_g729a_init_encoder(); }
QL_EXTERN_C int32_t ql_g729a_encoder_vc6(void* encoder, const int16_t* samples, uint8_t* bits) {
    return m::ql_g729a_encoder(encoder, samples, bits);
}
QL_EXTERN_C void ql_g729a_destroy_encoder_vc6(void* encoder) { m::ql_g729a_destroy_encoder(encoder); }

QL_EXTERN_C void* ql_g729a_init_decoder_vc6(void) { return m::ql_g729a_init_decoder(); }
QL_EXTERN_C int32_t ql_g729a_decoder_vc6(void* decoder, const uint8_t* bits, int16_t* samples) {
    return m::ql_g729a_decoder(decoder, bits, samples);
}
QL_EXTERN_C void ql_g729a_destroy_decoder_vc6(void* decoder) { m::ql_g729a_destroy_decoder(decoder); }

QL_EXTERN_C void* ql_echocancel_init_vc6(void) { return m::ql_echocancel_init(); }
// count is in samples and must be a positive multiple of 80, otherwise -1.
QL_EXTERN_C int32_t ql_echocancel_do_vc6(void* canceller, int16_t* microphone, const int16_t* reference, int32_t count) {
    return m::ql_echocancel_do(canceller, microphone, reference, count);
}
QL_EXTERN_C void ql_echocancel_reset_vc6(void* canceller) { m::ql_echocancel_reset(canceller); }
QL_EXTERN_C void ql_echocancel_destroy_vc6(void* canceller) { m::ql_echocancel_destroy(canceller); }

// The noise-suppressor exports carry no _vc6 suffix, unlike the codec and echo exports.
QL_EXTERN_C void* ql_denoise_init(void) { return m::ql_denoise_init(); }
QL_EXTERN_C int32_t ql_denoise_do(void* suppressor, int16_t* samples, int32_t count) {
    return m::ql_denoise_do(suppressor, samples, count);
}
QL_EXTERN_C void ql_denoise_destroy(void* suppressor) { m::ql_denoise_destroy(suppressor); }
