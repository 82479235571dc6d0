/*
 * Bundles a run's settings and devices into one record, stamped with the local time of the call.
 */
#include "run_context.h"

RunContext run_context_now(const AirSettings& air, const QString& tx_port, int tx_baud,
                           const QString& rx_port, int rx_baud) {
    return {air,
            tx_port,
            rx_port,
            tx_baud,
            rx_baud,
            QDateTime::currentDateTime(),
            emulated_link_info(tx_port)};
}
