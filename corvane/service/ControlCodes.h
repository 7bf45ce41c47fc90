// Control codes posted to the service thread.
#pragma once

namespace corvane {

inline constexpr int SC_DETENER = 1;             // stop the service
inline constexpr int SC_FIN_GRABACION = 11;      // a deferred apply ended
inline constexpr int SC_INICIO_GRABACION = 12;   // a deferred apply began
inline constexpr int SC_PROCESAR_MENSAJES = 13;  // log the oldest queued message
inline constexpr int SC_RECONSTRUIR = 14;        // rebuild the data

}  // namespace corvane
