<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AirSettingsBar</name>
    <message>
        <source>Set it to get pacing advice and the likely cause of losses.</source>
        <translation>Set it to get pacing advice and the likely cause of losses.</translation>
    </message>
    <message>
        <source>Air settings:</source>
        <translation>Air settings:</translation>
    </message>
    <message>
        <source>The air data rate both modules are set to (they must agree). The bench can&apos;t read it from a module in transparent mode; with it, the tabs show the time on air, the smallest safe interval and the likely cause of losses.</source>
        <translation>The air data rate both modules are set to (they must agree). The bench can&apos;t read it from a module in transparent mode; with it, the tabs show the time on air, the smallest safe interval and the likely cause of losses.</translation>
    </message>
    <message>
        <source>%1 kHz</source>
        <translation>%1 kHz</translation>
    </message>
    <message>
        <source>SF</source>
        <translation>SF</translation>
    </message>
    <message>
        <source>BW</source>
        <translation>BW</translation>
    </message>
    <message>
        <source>CR</source>
        <translation>CR</translation>
    </message>
    <message>
        <source>Preamble</source>
        <translation>Preamble</translation>
    </message>
    <message>
        <source>Preamble symbols: %1..%2 at these settings; a longer preamble would make a %3-byte frame take over %4 s on the air.</source>
        <translation>Preamble symbols: %1..%2 at these settings; a longer preamble would make a %3-byte frame take over %4 s on the air.</translation>
    </message>
    <message>
        <source>Region:</source>
        <translation>Region:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>The band&apos;s rules the pacing advice keeps to: EU868&apos;s duty cycle per sub-band (%1) or US915&apos;s 400 ms dwell time per frame (%2). Before a run the tabs show its airtime and, with a duty cycle, its share of the hourly budget.</source>
        <translation>The band&apos;s rules the pacing advice keeps to: EU868&apos;s duty cycle per sub-band (%1) or US915&apos;s 400 ms dwell time per frame (%2). Before a run the tabs show its airtime and, with a duty cycle, its share of the hourly budget.</translation>
    </message>
    <message>
        <source>RSSI byte after each message</source>
        <translation>RSSI byte after each message</translation>
    </message>
    <message>
        <source>Tick when the RX module is set to append one RSSI byte to every message it delivers: the bench takes it off, shows each packet&apos;s RSSI, and gives the link margin over the receiver&apos;s sensitivity when the air settings are known.</source>
        <translation>Tick when the RX module is set to append one RSSI byte to every message it delivers: the bench takes it off, shows each packet&apos;s RSSI, and gives the link margin over the receiver&apos;s sensitivity when the air settings are known.</translation>
    </message>
    <message>
        <source>dBm = -(256 - byte)</source>
        <translation>dBm = -(256 - byte)</translation>
    </message>
    <message>
        <source>dBm = -byte / 2</source>
        <translation>dBm = -byte / 2</translation>
    </message>
    <message>
        <source>dBm = -byte</source>
        <translation>dBm = -byte</translation>
    </message>
    <message>
        <source>dBm = byte - 164</source>
        <translation>dBm = byte - 164</translation>
    </message>
    <message>
        <source>How the module&apos;s byte reads as dBm.</source>
        <translation>How the module&apos;s byte reads as dBm.</translation>
    </message>
    <message>
        <source>%1 %2 (%3–%4 MHz, %5 % duty cycle)</source>
        <translation>%1 %2 (%3–%4 MHz, %5 % duty cycle)</translation>
    </message>
    <message>
        <source>%1 (%2–%3 MHz, %4 ms dwell per channel)</source>
        <translation>%1 (%2–%3 MHz, %4 ms dwell per channel)</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
</context>
<context>
    <name>DebugLogModel</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Dir</source>
        <translation>Dir</translation>
    </message>
    <message>
        <source>SEQ</source>
        <translation>SEQ</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Latency (ms)</source>
        <translation>Latency (ms)</translation>
    </message>
    <message>
        <source>RSSI (dBm)</source>
        <translation>RSSI (dBm)</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>Hex Dump</source>
        <translation>Hex Dump</translation>
    </message>
</context>
<context>
    <name>DebugLogTab</name>
    <message>
        <source>No data yet</source>
        <translation>No data yet</translation>
    </message>
    <message>
        <source>Clear Log</source>
        <translation>Clear Log</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>Export CSV...</translation>
    </message>
    <message>
        <source>Export Debug Log</source>
        <translation>Export Debug Log</translation>
    </message>
    <message>
        <source>CSV Files (*.csv)</source>
        <translation>CSV Files (*.csv)</translation>
    </message>
    <message>
        <source>Export Failed</source>
        <translation>Export Failed</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Exported to:
%1</source>
        <translation>Exported to:
%1</translation>
    </message>
    <message>
        <source>  |  Dropped %1 bytes</source>
        <translation>  |  Dropped %1 bytes</translation>
    </message>
</context>
<context>
    <name>FateChart</name>
    <message>
        <source>Packet fates along the run</source>
        <translation>Packet fates along the run</translation>
    </message>
    <message>
        <source>Lost %1</source>
        <translation>Lost %1</translation>
    </message>
    <message>
        <source>Damaged %1</source>
        <translation>Damaged %1</translation>
    </message>
    <message>
        <source>OK %1</source>
        <translation>OK %1</translation>
    </message>
</context>
<context>
    <name>FileTransferTab</name>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Not sent yet</source>
        <translation>Not sent yet</translation>
    </message>
    <message>
        <source>Not received yet</source>
        <translation>Not received yet</translation>
    </message>
    <message>
        <source>Sending...</source>
        <translation>Sending...</translation>
    </message>
    <message>
        <source>Send complete, waiting for the receiver to confirm...</source>
        <translation>Send complete, waiting for the receiver to confirm...</translation>
    </message>
    <message>
        <source>Send complete: received and verified</source>
        <translation>Send complete: received and verified</translation>
    </message>
    <message>
        <source>Send complete: receiver reported: </source>
        <translation>Send complete: receiver reported: </translation>
    </message>
    <message>
        <source>Send failed: </source>
        <translation>Send failed: </translation>
    </message>
    <message>
        <source>Receive failed: </source>
        <translation>Receive failed: </translation>
    </message>
    <message>
        <source>Start Sending</source>
        <translation>Start Sending</translation>
    </message>
    <message>
        <source>Stop Sending</source>
        <translation>Stop Sending</translation>
    </message>
    <message>
        <source>Send interval</source>
        <translation>Send interval</translation>
    </message>
    <message>
        <source>Pacing advice: enter the send interval as a whole number to see it.</source>
        <translation>Pacing advice: enter the send interval as a whole number to see it.</translation>
    </message>
    <message>
        <source>Tip: the send interval must be &gt;= the actual airtime the LoRa module needs to transmit one packet, otherwise the module&apos;s internal buffer overflows and starts dropping packets -- and this usually only shows up near the end of the transfer. We recommend using the same chunk size in the &quot;Packet Test&quot; tab to find the smallest interval that still gives 100% success, then use that value here.</source>
        <translation>Tip: the send interval must be &gt;= the actual airtime the LoRa module needs to transmit one packet, otherwise the module&apos;s internal buffer overflows and starts dropping packets -- and this usually only shows up near the end of the transfer. We recommend using the same chunk size in the &quot;Packet Test&quot; tab to find the smallest interval that still gives 100% success, then use that value here.</translation>
    </message>
    <message>
        <source>Send (uses the device with role = TX)</source>
        <translation>Send (uses the device with role = TX)</translation>
    </message>
    <message>
        <source>Choose File...</source>
        <translation>Choose File...</translation>
    </message>
    <message>
        <source>Chunk size (bytes):</source>
        <translation>Chunk size (bytes):</translation>
    </message>
    <message>
        <source>Send interval (ms):</source>
        <translation>Send interval (ms):</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>Save Report...</translation>
    </message>
    <message>
        <source>Save this window&apos;s last transfer, once it is judged, as one HTML file: settings, verdict, timing and advice.</source>
        <translation>Save this window&apos;s last transfer, once it is judged, as one HTML file: settings, verdict, timing and advice.</translation>
    </message>
    <message>
        <source>Receive (uses the device with role = RX)</source>
        <translation>Receive (uses the device with role = RX)</translation>
    </message>
    <message>
        <source>Save folder:</source>
        <translation>Save folder:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>Select the file to send</source>
        <translation>Select the file to send</translation>
    </message>
    <message>
        <source>Select the folder to save received files</source>
        <translation>Select the folder to save received files</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>Please open a device with role set to TX first</translation>
    </message>
    <message>
        <source>Please select a file to send first</source>
        <translation>Please select a file to send first</translation>
    </message>
    <message>
        <source>Send interval must be a number</source>
        <translation>Send interval must be a number</translation>
    </message>
    <message>
        <source>Send stopped after %1/%2 bytes; no END was sent</source>
        <translation>Send stopped after %1/%2 bytes; no END was sent</translation>
    </message>
    <message>
        <source>No save folder is set: received files go to %1</source>
        <translation>No save folder is set: received files go to %1</translation>
    </message>
    <message>
        <source>Save Report</source>
        <translation>Save Report</translation>
    </message>
    <message>
        <source>%1 %2/%3 bytes (%4%)</source>
        <translation>%1 %2/%3 bytes (%4%)</translation>
    </message>
    <message>
        <source>Receive complete: %1
%2</source>
        <translation>Receive complete: %1
%2</translation>
    </message>
    <message>
        <source>Receive incomplete: %1 was not written
%2</source>
        <translation>Receive incomplete: %1 was not written
%2</translation>
    </message>
    <message>
        <source>Receive incomplete: the transfer never began on the RX device, no file was written
%1</source>
        <translation>Receive incomplete: the transfer never began on the RX device, no file was written
%1</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Received</translation>
    </message>
</context>
<context>
    <name>LatencyChart</name>
    <message>
        <source>Latency along the run (ms)</source>
        <translation>Latency along the run (ms)</translation>
    </message>
    <message>
        <source>mean</source>
        <translation>mean</translation>
    </message>
    <message>
        <source>min–max</source>
        <translation>min–max</translation>
    </message>
</context>
<context>
    <name>LinkAdvice</name>
    <message>
        <source>%1-byte packet</source>
        <translation>%1-byte packet</translation>
    </message>
    <message>
        <source>⚠️ At %1 ms the module&apos;s buffer overflows from about packet %2 on: expect losses from there.</source>
        <translation>⚠️ At %1 ms the module&apos;s buffer overflows from about packet %2 on: expect losses from there.</translation>
    </message>
    <message>
        <source>Air settings unknown: choose the modules&apos; air data rate to see the time on air and the smallest safe interval.</source>
        <translation>Air settings unknown: choose the modules&apos; air data rate to see the time on air and the smallest safe interval.</translation>
    </message>
    <message>
        <source>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more</source>
        <translation>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more</translation>
    </message>
    <message>
        <source>; %1 packets fit the module&apos;s buffer down to %2 ms</source>
        <translation>; %1 packets fit the module&apos;s buffer down to %2 ms</translation>
    </message>
    <message>
        <source>Goodput: %1 B/s</source>
        <translation>Goodput: %1 B/s</translation>
    </message>
    <message>
        <source> of %1 B/s the air carries in packets of this size (%2 %)</source>
        <translation> of %1 B/s the air carries in packets of this size (%2 %)</translation>
    </message>
    <message>
        <source>Sending faster than the air: a %1-byte packet takes %2 ms on the air but one left every %3 ms, so the module&apos;s %4-byte buffer filled and overflowed from about packet %5 on (first loss: packet %6). An interval of %7 ms or more keeps up.</source>
        <translation>Sending faster than the air: a %1-byte packet takes %2 ms on the air but one left every %3 ms, so the module&apos;s %4-byte buffer filled and overflowed from about packet %5 on (first loss: packet %6). An interval of %7 ms or more keeps up.</translation>
    </message>
    <message>
        <source>the time on air</source>
        <translation>the time on air</translation>
    </message>
    <message>
        <source>the %1 % duty cycle of %2 (%3)</source>
        <translation>the %1 % duty cycle of %2 (%3)</translation>
    </message>
    <message>
        <source>⚠️ A frame takes %1 ms on the air, over the %2 ms dwell limit of %3 (%4): no interval makes this legal; send shorter packets or use a faster air rate.</source>
        <translation>⚠️ A frame takes %1 ms on the air, over the %2 ms dwell limit of %3 (%4): no interval makes this legal; send shorter packets or use a faster air rate.</translation>
    </message>
    <message>
        <source>⚠️ At %1 ms this run breaks %2: use %3 ms or more, or fewer packets.</source>
        <translation>⚠️ At %1 ms this run breaks %2: use %3 ms or more, or fewer packets.</translation>
    </message>
    <message>
        <source>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more; %5 needs %6 ms or more</source>
        <translation>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more; %5 needs %6 ms or more</translation>
    </message>
    <message>
        <source>This run</source>
        <translation>This run</translation>
    </message>
    <message>
        <source>Weak signal: packets were lost at an RSSI of about %1 dBm, %2 dB from the receiver&apos;s sensitivity (%3 dBm at %4), where a LoRa receiver starts to miss frames. Bring the modules closer or clear the path, raise the transmit power, or choose a slower air rate (a higher spreading factor).</source>
        <translation>Weak signal: packets were lost at an RSSI of about %1 dBm, %2 dB from the receiver&apos;s sensitivity (%3 dBm at %4), where a LoRa receiver starts to miss frames. Bring the modules closer or clear the path, raise the transmit power, or choose a slower air rate (a higher spreading factor).</translation>
    </message>
    <message>
        <source>The signal was strong where packets were lost (about %1 dBm, %2 dB above the sensitivity), so it is not the cause: look at the sending rate or at interference.</source>
        <translation>The signal was strong where packets were lost (about %1 dBm, %2 dB above the sensitivity), so it is not the cause: look at the sending rate or at interference.</translation>
    </message>
    <message>
        <source>%1-byte chunk (%2 bytes framed)</source>
        <translation>%1-byte chunk (%2 bytes framed)</translation>
    </message>
</context>
<context>
    <name>LinkFigures</name>
    <message>
        <source>No loss periods.</source>
        <translation>No loss periods.</translation>
    </message>
    <message>
        <source>1 loss period</source>
        <translation>1 loss period</translation>
    </message>
    <message>
        <source>%1 loss periods</source>
        <translation>%1 loss periods</translation>
    </message>
    <message>
        <source> of %1–%2 packets (mean %3)</source>
        <translation> of %1–%2 packets (mean %3)</translation>
    </message>
    <message>
        <source>, %1–%2 packets apart (mean %3)</source>
        <translation>, %1–%2 packets apart (mean %3)</translation>
    </message>
    <message>
        <source>Delay variation: PDV %1 ms (p99.9 − min)</source>
        <translation>Delay variation: PDV %1 ms (p99.9 − min)</translation>
    </message>
    <message>
        <source>; IPDV %1 … %2 ms, mean |IPDV| %3 ms, p99 |IPDV| %4 ms</source>
        <translation>; IPDV %1 … %2 ms, mean |IPDV| %3 ms, p99 |IPDV| %4 ms</translation>
    </message>
</context>
<context>
    <name>LossPattern</name>
    <message>
        <source>Nothing arrived intact, which points at the wiring, the ports, the roles or the radio settings rather than at the radio channel.</source>
        <translation>Nothing arrived intact, which points at the wiring, the ports, the roles or the radio settings rather than at the radio channel.</translation>
    </message>
    <message>
        <source>Only the last %1 packet(s) never arrived: the link or the sender stopped before the end.</source>
        <translation>Only the last %1 packet(s) never arrived: the link or the sender stopped before the end.</translation>
    </message>
    <message>
        <source>Failures began after a clean start and kept on, the sign of packets sent faster than the radio carries them, so that the module&apos;s buffer overflows.</source>
        <translation>Failures began after a clean start and kept on, the sign of packets sent faster than the radio carries them, so that the module&apos;s buffer overflows.</translation>
    </message>
    <message>
        <source>Packets arrived with bit errors (CRC failures), the sign of a noisy or weak radio channel or of mismatched UART settings.</source>
        <translation>Packets arrived with bit errors (CRC failures), the sign of a noisy or weak radio channel or of mismatched UART settings.</translation>
    </message>
    <message>
        <source>Packets were lost in bursts, the sign of interference or fading that comes and goes.</source>
        <translation>Packets were lost in bursts, the sign of interference or fading that comes and goes.</translation>
    </message>
    <message>
        <source>Packets were lost at random along the run, the sign of a weak or disturbed radio channel rather than of the sending rate.</source>
        <translation>Packets were lost at random along the run, the sign of a weak or disturbed radio channel rather than of the sending rate.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>LoRa UART Send/Receive Test Tool - Quorvane co.</source>
        <translation>LoRa UART Send/Receive Test Tool - Quorvane co.</translation>
    </message>
    <message>
        <source>Device A</source>
        <translation>Device A</translation>
    </message>
    <message>
        <source>Device B</source>
        <translation>Device B</translation>
    </message>
    <message>
        <source>Tip: plug both devices into this PC, set one to TX and the other to RX, then click &quot;Open&quot; on each to start testing.</source>
        <translation>Tip: plug both devices into this PC, set one to TX and the other to RX, then click &quot;Open&quot; on each to start testing.</translation>
    </message>
    <message>
        <source>Packet Test</source>
        <translation>Packet Test</translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation>File Transfer</translation>
    </message>
    <message>
        <source>Debug Log</source>
        <translation>Debug Log</translation>
    </message>
    <message>
        <source>Sweep</source>
        <translation>Sweep</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>%1
Version %2

Qt %3
%4</source>
        <translation>%1
Version %2

Qt %3
%4</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>Error while handling received data: %1</source>
        <translation>Error while handling received data: %1</translation>
    </message>
</context>
<context>
    <name>PacketTestRun</name>
    <message>
        <source>Pacing: one packet every %1 ms on average (asked %2 ms), %3 late send(s)</source>
        <translation>Pacing: one packet every %1 ms on average (asked %2 ms), %3 late send(s)</translation>
    </message>
    <message>
        <source> — pacing fell short: %1 % slower than asked</source>
        <translation> — pacing fell short: %1 % slower than asked</translation>
    </message>
    <message>
        <source>Started while the RX device was still receiving earlier traffic: these figures may be mixed with it.</source>
        <translation>Started while the RX device was still receiving earlier traffic: these figures may be mixed with it.</translation>
    </message>
    <message>
        <source>Nothing tested: no packet was sent.</source>
        <translation>Nothing tested: no packet was sent.</translation>
    </message>
    <message>
        <source>Stopped before the first packet: nothing tested.</source>
        <translation>Stopped before the first packet: nothing tested.</translation>
    </message>
    <message>
        <source> %1 packet(s) still on the way were not waited for: counted as in flight at stop, not as lost.</source>
        <translation> %1 packet(s) still on the way were not waited for: counted as in flight at stop, not as lost.</translation>
    </message>
    <message>
        <source>Finished: every packet accounted for.</source>
        <translation>Finished: every packet accounted for.</translation>
    </message>
    <message>
        <source>Finished: the link went quiet with %1 packet(s) missing.</source>
        <translation>Finished: the link went quiet with %1 packet(s) missing.</translation>
    </message>
    <message>
        <source>Stopped after %1 packet(s).</source>
        <translation>Stopped after %1 packet(s).</translation>
    </message>
    <message>
        <source>Stopped after %1 packet(s); what was on the way was waited for.</source>
        <translation>Stopped after %1 packet(s); what was on the way was waited for.</translation>
    </message>
    <message>
        <source>Not started: %1</source>
        <translation>Not started: %1</translation>
    </message>
    <message>
        <source>Run ended: %1.</source>
        <translation>Run ended: %1.</translation>
    </message>
    <message>
        <source>Run ended: %1</source>
        <translation>Run ended: %1</translation>
    </message>
</context>
<context>
    <name>PacketTestTab</name>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Start Test</source>
        <translation>Start Test</translation>
    </message>
    <message>
        <source>Stop Test</source>
        <translation>Stop Test</translation>
    </message>
    <message>
        <source>Test not started yet</source>
        <translation>Test not started yet</translation>
    </message>
    <message>
        <source>Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success rate is poor -- this helps identify whether the issue is packet size (airtime/fragmentation) or the overall link.
Note: Packet Test and File Transfer share the same physical link -- please don&apos;t run them at the same time, or the two data streams will interfere with each other.</source>
        <translation>Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success rate is poor -- this helps identify whether the issue is packet size (airtime/fragmentation) or the overall link.
Note: Packet Test and File Transfer share the same physical link -- please don&apos;t run them at the same time, or the two data streams will interfere with each other.</translation>
    </message>
    <message>
        <source>Success rate is below 100%. Check the &quot;Debug Log&quot; tab for a packet-by-packet comparison.</source>
        <translation>Success rate is below 100%. Check the &quot;Debug Log&quot; tab for a packet-by-packet comparison.</translation>
    </message>
    <message>
        <source>All packets received correctly.</source>
        <translation>All packets received correctly.</translation>
    </message>
    <message>
        <source>Pacing advice: enter the count and the interval as whole numbers to see it.</source>
        <translation>Pacing advice: enter the count and the interval as whole numbers to see it.</translation>
    </message>
    <message>
        <source>Packet size (bytes):</source>
        <translation>Packet size (bytes):</translation>
    </message>
    <message>
        <source>Count:</source>
        <translation>Count:</translation>
    </message>
    <message>
        <source>Interval (ms):</source>
        <translation>Interval (ms):</translation>
    </message>
    <message>
        <source>Live Statistics</source>
        <translation>Live Statistics</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>Save Report...</translation>
    </message>
    <message>
        <source>Save the finished run as one HTML file: settings, counts, charts and advice.</source>
        <translation>Save the finished run as one HTML file: settings, counts, charts and advice.</translation>
    </message>
    <message>
        <source>Along the Run</source>
        <translation>Along the Run</translation>
    </message>
    <message>
        <source>Count/Interval must be numbers</source>
        <translation>Count/Interval must be numbers</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>Interval</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>Please open a device with role set to TX first</translation>
    </message>
    <message>
        <source>Please open a device with role set to RX first (the other device on this PC)</source>
        <translation>Please open a device with role set to RX first (the other device on this PC)</translation>
    </message>
    <message>
        <source>Likely cause: %1</source>
        <translation>Likely cause: %1</translation>
    </message>
    <message>
        <source>Save Report</source>
        <translation>Save Report</translation>
    </message>
    <message>
        <source>Listening for the RX device to go quiet before the first packet...</source>
        <translation>Listening for the RX device to go quiet before the first packet...</translation>
    </message>
    <message>
        <source>Sending: %1 of %2 sent, %3 on the way</source>
        <translation>Sending: %1 of %2 sent, %3 on the way</translation>
    </message>
    <message>
        <source>Waiting for %1 packet(s) still on the way...</source>
        <translation>Waiting for %1 packet(s) still on the way...</translation>
    </message>
    <message>
        <source>Latency: no packet received intact yet</source>
        <translation>Latency: no packet received intact yet</translation>
    </message>
    <message>
        <source>Latency min / median / p95 / max: %1 / %2 / %3 / %4 ms</source>
        <translation>Latency min / median / p95 / max: %1 / %2 / %3 / %4 ms</translation>
    </message>
    <message>
        <source>Wait</source>
        <translation>Wait</translation>
    </message>
    <message>
        <source>Start Anyway</source>
        <translation>Start Anyway</translation>
    </message>
    <message>
        <source>Listening for the RX device to go quiet before the first packet... (%1 bytes of earlier traffic so far)</source>
        <translation>Listening for the RX device to go quiet before the first packet... (%1 bytes of earlier traffic so far)</translation>
    </message>
    <message>
        <source>
Duplicates %1  ·  Out of order %2  ·  Ambiguous %3  ·  Stale %4  ·  Noise %5 bytes</source>
        <translation>
Duplicates %1  ·  Out of order %2  ·  Ambiguous %3  ·  Stale %4  ·  Noise %5 bytes</translation>
    </message>
    <message>
        <source>
Success rate %1</source>
        <translation>
Success rate %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Stopped sending after %1 packet(s): waiting for %2 still on the way... (press %3 again to end now)</source>
        <translation>Stopped sending after %1 packet(s): waiting for %2 still on the way... (press %3 again to end now)</translation>
    </message>
    <message>
        <source>RX device still receiving</source>
        <translation>RX device still receiving</translation>
    </message>
    <message>
        <source>

Wait for them to end, or start anyway? A run started anyway marks its figures as possibly mixed with them.</source>
        <translation>

Wait for them to end, or start anyway? A run started anyway marks its figures as possibly mixed with them.</translation>
    </message>
</context>
<context>
    <name>PortPanel</name>
    <message>
        <source>● Disconnected</source>
        <translation>● Disconnected</translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation>Description: %1</translation>
    </message>
    <message>
        <source>Manufacturer: %1</source>
        <translation>Manufacturer: %1</translation>
    </message>
    <message>
        <source>USB ID: %1:%2</source>
        <translation>USB ID: %1:%2</translation>
    </message>
    <message>
        <source>Serial number: %1</source>
        <translation>Serial number: %1</translation>
    </message>
    <message>
        <source>device unplugged or hung up</source>
        <translation>device unplugged or hung up</translation>
    </message>
    <message>
        <source>● Connection lost: %1</source>
        <translation>● Connection lost: %1</translation>
    </message>
    <message>
        <source>COM Port:</source>
        <translation>COM Port:</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Baud rate:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>Role:</source>
        <translation>Role:</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Sent: %1 bytes / Received: %2 bytes</source>
        <translation>Sent: %1 bytes / Received: %2 bytes</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Please select a COM Port first</source>
        <translation>Please select a COM Port first</translation>
    </message>
    <message>
        <source>Baud rate must be a number</source>
        <translation>Baud rate must be a number</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>Failed to Open</source>
        <translation>Failed to Open</translation>
    </message>
    <message>
        <source>開啟 %1 失敗: %2</source>
        <translation>Failed to open %1: %2</translation>
    </message>
    <message>
        <source>already open in %1</source>
        <translation>already open in %1</translation>
    </message>
    <message>
        <source>● Connected: %1 @ %2 (%3)</source>
        <translation>● Connected: %1 @ %2 (%3)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>RadioRegion</name>
    <message>
        <source>%1: %2 on air in %3 (%4 % duty cycle)</source>
        <translation>%1: %2 on air in %3 (%4 % duty cycle)</translation>
    </message>
    <message>
        <source>; %1 % of the %2 an hour %3 allows</source>
        <translation>; %1 % of the %2 an hour %3 allows</translation>
    </message>
    <message>
        <source> ⚠️ over the limit (%1)</source>
        <translation> ⚠️ over the limit (%1)</translation>
    </message>
</context>
<context>
    <name>ReportSaving</name>
    <message>
        <source>HTML files (*.html)</source>
        <translation>HTML files (*.html)</translation>
    </message>
    <message>
        <source>Save Failed</source>
        <translation>Save Failed</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Report saved to:
%1</source>
        <translation>Report saved to:
%1</translation>
    </message>
</context>
<context>
    <name>RssiChart</name>
    <message>
        <source>RSSI along the run (dBm)</source>
        <translation>RSSI along the run (dBm)</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>lost</translation>
    </message>
    <message>
        <source>mean</source>
        <translation>mean</translation>
    </message>
    <message>
        <source>min–max</source>
        <translation>min–max</translation>
    </message>
    <message>
        <source>sensitivity</source>
        <translation>sensitivity</translation>
    </message>
</context>
<context>
    <name>RssiFrames</name>
    <message>
        <source>RSSI %1 dBm median (min %2, max %3) over %4 frame(s)</source>
        <translation>RSSI %1 dBm median (min %2, max %3) over %4 frame(s)</translation>
    </message>
    <message>
        <source>; margin %1 dB at %2 (sensitivity %3 dBm)</source>
        <translation>; margin %1 dB at %2 (sensitivity %3 dBm)</translation>
    </message>
</context>
<context>
    <name>RunSummary</name>
    <message>
        <source>Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  |  Success Rate %5%</source>
        <translation>Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  |  Success Rate %5%</translation>
    </message>
</context>
<context>
    <name>SerialPair</name>
    <message>
        <source>%1 尚未開啟,無法送出</source>
        <translation>%1 is not open, cannot send</translation>
    </message>
    <message>
        <source>開啟 %1 失敗: %2</source>
        <translation>Failed to open %1: %2</translation>
    </message>
    <message>
        <source>On Linux, serial ports belong to the &quot;dialout&quot; group: add your user to it (sudo usermod -aG dialout $USER), then log out and in again.</source>
        <translation>On Linux, serial ports belong to the &quot;dialout&quot; group: add your user to it (sudo usermod -aG dialout $USER), then log out and in again.</translation>
    </message>
</context>
<context>
    <name>Statistics</name>
    <message>
        <source>0 lost of %1: loss below %2 % at %3</source>
        <translation>0 lost of %1: loss below %2 % at %3</translation>
    </message>
    <message>
        <source>%1–%2 % at %3</source>
        <translation>%1–%2 % at %3</translation>
    </message>
</context>
<context>
    <name>StoredText</name>
    <message>
        <source>✅ Complete and correct (MD5 matches, no packets lost)</source>
        <translation>✅ Complete and correct (MD5 matches, no packets lost)</translation>
    </message>
    <message>
        <source>⚠️ File incomplete: %1</source>
        <translation>⚠️ File incomplete: %1</translation>
    </message>
    <message>
        <source>%1  -&gt; check the Debug Log tab for details</source>
        <translation>%1  -&gt; check the Debug Log tab for details</translation>
    </message>
    <message>
        <source>%1, or retry with a smaller chunk size or a longer send interval</source>
        <translation>%1, or retry with a smaller chunk size or a longer send interval</translation>
    </message>
    <message>
        <source>received %1/%2 bytes in %3 of %4 packets</source>
        <translation>received %1/%2 bytes in %3 of %4 packets</translation>
    </message>
    <message>
        <source>%1 after %2 of %3 packets (%4)</source>
        <translation>%1 after %2 of %3 packets (%4)</translation>
    </message>
    <message>
        <source>Sending stopped</source>
        <translation>Sending stopped</translation>
    </message>
    <message>
        <source>END never arrived (%1)</source>
        <translation>END never arrived (%1)</translation>
    </message>
    <message>
        <source>%1 before END (%2)</source>
        <translation>%1 before END (%2)</translation>
    </message>
    <message>
        <source>%1 packet(s) lost</source>
        <translation>%1 packet(s) lost</translation>
    </message>
    <message>
        <source>%1 packet(s) damaged (CRC error)</source>
        <translation>%1 packet(s) damaged (CRC error)</translation>
    </message>
    <message>
        <source>MD5 mismatch (the content differs from the file sent)</source>
        <translation>MD5 mismatch (the content differs from the file sent)</translation>
    </message>
    <message>
        <source>META never arrived</source>
        <translation>META never arrived</translation>
    </message>
    <message>
        <source>Stopped by the user</source>
        <translation>Stopped by the user</translation>
    </message>
    <message>
        <source>the %1 device %2 was lost (%3)</source>
        <translation>the %1 device %2 was lost (%3)</translation>
    </message>
    <message>
        <source>the %1 device %2 was closed</source>
        <translation>the %1 device %2 was closed</translation>
    </message>
    <message>
        <source>the RX device %1 is not open</source>
        <translation>the RX device %1 is not open</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>Send failed: %1</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>%1 device %2</source>
        <translation>%1 device %2</translation>
    </message>
    <message>
        <source>%1 was lost: %2</source>
        <translation>%1 was lost: %2</translation>
    </message>
    <message>
        <source>%1 was closed</source>
        <translation>%1 was closed</translation>
    </message>
    <message>
        <source>No %1 device is open</source>
        <translation>No %1 device is open</translation>
    </message>
    <message>
        <source>%1 is not open</source>
        <translation>%1 is not open</translation>
    </message>
    <message>
        <source>Bytes were still arriving %1 s after the last packet</source>
        <translation>Bytes were still arriving %1 s after the last packet</translation>
    </message>
    <message>
        <source>device hung up</source>
        <translation>device hung up</translation>
    </message>
    <message>
        <source>device error</source>
        <translation>device error</translation>
    </message>
    <message>
        <source>closed</source>
        <translation>closed</translation>
    </message>
    <message>
        <source>%1 was closed during the write</source>
        <translation>%1 was closed during the write</translation>
    </message>
    <message>
        <source>write timed out after %1 s</source>
        <translation>write timed out after %1 s</translation>
    </message>
    <message>
        <source>CRC or content mismatch</source>
        <translation>CRC or content mismatch</translation>
    </message>
    <message>
        <source>out of order: packet %1</source>
        <translation>out of order: packet %1</translation>
    </message>
    <message>
        <source>duplicate of packet %1</source>
        <translation>duplicate of packet %1</translation>
    </message>
    <message>
        <source>ambiguous: fits more than one packet, credited to none</source>
        <translation>ambiguous: fits more than one packet, credited to none</translation>
    </message>
    <message>
        <source>stale: matches no packet of this run</source>
        <translation>stale: matches no packet of this run</translation>
    </message>
    <message>
        <source>damaged: packet %1</source>
        <translation>damaged: packet %1</translation>
    </message>
    <message>
        <source>noise: no packet</source>
        <translation>noise: no packet</translation>
    </message>
    <message>
        <source>lost: packet %1 never arrived</source>
        <translation>lost: packet %1 never arrived</translation>
    </message>
    <message>
        <source>%1 damaged (CRC error)</source>
        <translation>%1 damaged (CRC error)</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>Cannot create save folder %1: %2</source>
        <translation>Cannot create save folder %1: %2</translation>
    </message>
    <message>
        <source>Cannot open save folder %1: %2</source>
        <translation>Cannot open save folder %1: %2</translation>
    </message>
    <message>
        <source>Cannot write into save folder %1: it was replaced during the transfer</source>
        <translation>Cannot write into save folder %1: it was replaced during the transfer</translation>
    </message>
    <message>
        <source>it is a broken link (to %1, which does not exist)</source>
        <translation>it is a broken link (to %1, which does not exist)</translation>
    </message>
    <message>
        <source>no free temporary name</source>
        <translation>no free temporary name</translation>
    </message>
    <message>
        <source>no free name left for it</source>
        <translation>no free name left for it</translation>
    </message>
    <message>
        <source>cannot rename</source>
        <translation>cannot rename</translation>
    </message>
    <message>
        <source>the file being written was replaced by something else</source>
        <translation>the file being written was replaced by something else</translation>
    </message>
    <message>
        <source>The RX device is still receiving: %1 bytes in %2 s. They may be an earlier run&apos;s packets still on the air.</source>
        <translation>The RX device is still receiving: %1 bytes in %2 s. They may be an earlier run&apos;s packets still on the air.</translation>
    </message>
    <message>
        <source>The RX device is still receiving: %1 bytes in %2 s, the last %3 ms ago. They may be an earlier run&apos;s packets still on the air.</source>
        <translation>The RX device is still receiving: %1 bytes in %2 s, the last %3 ms ago. They may be an earlier run&apos;s packets still on the air.</translation>
    </message>
    <message>
        <source>%1 has %2 bytes, %3 DATA packets of %4 bytes; one transfer carries at most %5 DATA packets (%6 bytes at this chunk size)</source>
        <translation>%1 has %2 bytes, %3 DATA packets of %4 bytes; one transfer carries at most %5 DATA packets (%6 bytes at this chunk size)</translation>
    </message>
    <message>
        <source>%1. Choose a chunk size of at least %2 bytes.</source>
        <translation>%1. Choose a chunk size of at least %2 bytes.</translation>
    </message>
    <message>
        <source>%1. Split the file into parts of at most %2 bytes.</source>
        <translation>%1. Split the file into parts of at most %2 bytes.</translation>
    </message>
    <message>
        <source>%1 grew while being sent and no longer fits one transfer</source>
        <translation>%1 grew while being sent and no longer fits one transfer</translation>
    </message>
</context>
<context>
    <name>Sweep</name>
    <message>
        <source>Choose the modules&apos; air data rate to see the airtime this sweep uses.</source>
        <translation>Choose the modules&apos; air data rate to see the airtime this sweep uses.</translation>
    </message>
    <message>
        <source>This sweep</source>
        <translation>This sweep</translation>
    </message>
    <message>
        <source>not tried</source>
        <translation>not tried</translation>
    </message>
    <message>
        <source>no interval tried holds: the longest one failed</source>
        <translation>no interval tried holds: the longest one failed</translation>
    </message>
    <message>
        <source>sustained from %1 ms</source>
        <translation>sustained from %1 ms</translation>
    </message>
    <message>
        <source>no interval tried is sustained (the latency climbed or the interval was shorter than the time on air)</source>
        <translation>no interval tried is sustained (the latency climbed or the interval was shorter than the time on air)</translation>
    </message>
    <message>
        <source>; %1 packets got through from %2 ms on</source>
        <translation>; %1 packets got through from %2 ms on</translation>
    </message>
    <message>
        <source> (only because the module&apos;s buffer absorbed them)</source>
        <translation> (only because the module&apos;s buffer absorbed them)</translation>
    </message>
    <message>
        <source>; not monotone: %1 failed although %2 ms passed</source>
        <translation>; not monotone: %1 failed although %2 ms passed</translation>
    </message>
    <message>
        <source>%1 ms: the file&apos;s %2 packets of %3 bytes take more airtime than the hourly budget, and %4 allows no shorter interval.</source>
        <translation>%1 ms: the file&apos;s %2 packets of %3 bytes take more airtime than the hourly budget, and %4 allows no shorter interval.</translation>
    </message>
    <message>
        <source>%1 ms: the module&apos;s buffer holds the file&apos;s %2 packets of %3 bytes from that interval on; the sweep&apos;s shorter runs got through from %4 ms only because they were shorter.</source>
        <translation>%1 ms: the module&apos;s buffer holds the file&apos;s %2 packets of %3 bytes from that interval on; the sweep&apos;s shorter runs got through from %4 ms only because they were shorter.</translation>
    </message>
    <message>
        <source>%1 ms: the smallest interval from which every longer one the sweep tried passed; the module&apos;s buffer holds the file&apos;s %2 packets from %3 ms.</source>
        <translation>%1 ms: the smallest interval from which every longer one the sweep tried passed; the module&apos;s buffer holds the file&apos;s %2 packets from %3 ms.</translation>
    </message>
    <message>
        <source>%1 ms: the sweep&apos;s sustained interval is %2 ms, but %3 needs %1 ms for a file of any length.</source>
        <translation>%1 ms: the sweep&apos;s sustained interval is %2 ms, but %3 needs %1 ms for a file of any length.</translation>
    </message>
    <message>
        <source>%1 ms: the sweep&apos;s sustained interval, where the queue did not grow, so a file of any length keeps up.</source>
        <translation>%1 ms: the sweep&apos;s sustained interval, where the queue did not grow, so a file of any length keeps up.</translation>
    </message>
</context>
<context>
    <name>SweepResultsModel</name>
    <message>
        <source>grew: %1 → %2 ms</source>
        <translation>grew: %1 → %2 ms</translation>
    </message>
    <message>
        <source>flat</source>
        <translation>flat</translation>
    </message>
    <message>
        <source>Under way: the figures still change</source>
        <translation>Under way: the figures still change</translation>
    </message>
    <message>
        <source>Median latency of the first third of the packets against the last third: when it grew, the module&apos;s buffer absorbed what the air could not carry, and a longer run at this interval overflows it.</source>
        <translation>Median latency of the first third of the packets against the last third: when it grew, the module&apos;s buffer absorbed what the air could not carry, and a longer run at this interval overflows it.</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Interval (ms)</source>
        <translation>Interval (ms)</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>Received OK</source>
        <translation>Received OK</translation>
    </message>
    <message>
        <source>Success %</source>
        <translation>Success %</translation>
    </message>
    <message>
        <source>Latency median</source>
        <translation>Latency median</translation>
    </message>
    <message>
        <source>Latency p95</source>
        <translation>Latency p95</translation>
    </message>
    <message>
        <source>95 % interval</source>
        <translation>95 % interval</translation>
    </message>
    <message>
        <source>Queue</source>
        <translation>Queue</translation>
    </message>
</context>
<context>
    <name>SweepTab</name>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Start Sweep</source>
        <translation>Start Sweep</translation>
    </message>
    <message>
        <source>Stop Sweep</source>
        <translation>Stop Sweep</translation>
    </message>
    <message>
        <source>Sweep not started yet</source>
        <translation>Sweep not started yet</translation>
    </message>
    <message>
        <source>Smallest interval at 100 %: </source>
        <translation>Smallest interval at 100 %: </translation>
    </message>
    <message>
        <source>none of the intervals tried</source>
        <translation>none of the intervals tried</translation>
    </message>
    <message>
        <source>Each point is a full packet test of this many packets. &quot;auto&quot; tries intervals around the smallest one the air settings allow for a run this long (10 to 500 ms when the air settings are unknown); or list intervals in ms, e.g. 20,50,100, to try at every size.
Note: the sweep uses the same physical link as Packet Test and File Transfer -- don&apos;t run them at the same time.</source>
        <translation>Each point is a full packet test of this many packets. &quot;auto&quot; tries intervals around the smallest one the air settings allow for a run this long (10 to 500 ms when the air settings are unknown); or list intervals in ms, e.g. 20,50,100, to try at every size.
Note: the sweep uses the same physical link as Packet Test and File Transfer -- don&apos;t run them at the same time.</translation>
    </message>
    <message>
        <source>Packet sizes to try, separated by commas: %1 to %2 bytes each</source>
        <translation>Packet sizes to try, separated by commas: %1 to %2 bytes each</translation>
    </message>
    <message>
        <source>&quot;auto&quot;, or intervals in ms separated by commas, tried at every size</source>
        <translation>&quot;auto&quot;, or intervals in ms separated by commas, tried at every size</translation>
    </message>
    <message>
        <source>Packet sizes (bytes):</source>
        <translation>Packet sizes (bytes):</translation>
    </message>
    <message>
        <source>Packets per point:</source>
        <translation>Packets per point:</translation>
    </message>
    <message>
        <source>Intervals (ms):</source>
        <translation>Intervals (ms):</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>Per size</source>
        <translation>Per size</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>Save Report...</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>Please open a device with role set to TX first</translation>
    </message>
    <message>
        <source>Please open a device with role set to RX first (the other device on this PC)</source>
        <translation>Please open a device with role set to RX first (the other device on this PC)</translation>
    </message>
    <message>
        <source>A Packet Test is running: stop it before starting a sweep</source>
        <translation>A Packet Test is running: stop it before starting a sweep</translation>
    </message>
    <message>
        <source>A File Transfer is sending: wait for it to end or stop it before starting a sweep</source>
        <translation>A File Transfer is sending: wait for it to end or stop it before starting a sweep</translation>
    </message>
    <message>
        <source>Use in File Transfer</source>
        <translation>Use in File Transfer</translation>
    </message>
    <message>
        <source>A File Transfer is sending: wait for it to end before changing its settings</source>
        <translation>A File Transfer is sending: wait for it to end before changing its settings</translation>
    </message>
    <message>
        <source>File Transfer set to %1-byte chunks every %2 ms (from the %3-byte packets).</source>
        <translation>File Transfer set to %1-byte chunks every %2 ms (from the %3-byte packets).</translation>
    </message>
    <message>
        <source>Save Sweep Report</source>
        <translation>Save Sweep Report</translation>
    </message>
    <message>
        <source>about %1 s</source>
        <translation>about %1 s</translation>
    </message>
    <message>
        <source>about %1 min</source>
        <translation>about %1 min</translation>
    </message>
    <message>
        <source>about %1 h</source>
        <translation>about %1 h</translation>
    </message>
    <message>
        <source>about %1 h %2 min</source>
        <translation>about %1 h %2 min</translation>
    </message>
    <message>
        <source>%1 B: %2 ms</source>
        <translation>%1 B: %2 ms</translation>
    </message>
    <message>
        <source>listening for the RX device to go quiet</source>
        <translation>listening for the RX device to go quiet</translation>
    </message>
    <message>
        <source>sending: %1 of %2 sent</source>
        <translation>sending: %1 of %2 sent</translation>
    </message>
    <message>
        <source>waiting for %1 packet(s) still on the way</source>
        <translation>waiting for %1 packet(s) still on the way</translation>
    </message>
    <message>
        <source>Point %1 of %2: starting...</source>
        <translation>Point %1 of %2: starting...</translation>
    </message>
    <message>
        <source>Point %1 of %2: %3 B every %4 ms, %5</source>
        <translation>Point %1 of %2: %3 B every %4 ms, %5</translation>
    </message>
    <message>
        <source>Stopped after %1 of %2 points; the point under way was not counted.</source>
        <translation>Stopped after %1 of %2 points; the point under way was not counted.</translation>
    </message>
    <message>
        <source>Sweep ended after %1 of %2 points: %3</source>
        <translation>Sweep ended after %1 of %2 points: %3</translation>
    </message>
    <message>
        <source>Sweep finished: %1 points.</source>
        <translation>Sweep finished: %1 points.</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>not tried</source>
        <translation>not tried</translation>
    </message>
    <message>
        <source>not tried yet</source>
        <translation>not tried yet</translation>
    </message>
    <message>
        <source> so far</source>
        <translation> so far</translation>
    </message>
    <message>
        <source>Sets the File Transfer tab&apos;s chunk size to %1 bytes and its interval to %2 ms. A file packet is its chunk plus %3 bytes of framing</source>
        <translation>Sets the File Transfer tab&apos;s chunk size to %1 bytes and its interval to %2 ms. A file packet is its chunk plus %3 bytes of framing</translation>
    </message>
    <message>
        <source>, so a %1-byte chunk makes a packet no larger than the %2-byte packets that got through at that interval.</source>
        <translation>, so a %1-byte chunk makes a packet no larger than the %2-byte packets that got through at that interval.</translation>
    </message>
    <message>
        <source>: even the smallest chunk, %1 bytes, makes %2-byte packets, larger than the %3-byte ones tested, so that interval may be too short for them.</source>
        <translation>: even the smallest chunk, %1 bytes, makes %2-byte packets, larger than the %3-byte ones tested, so that interval may be too short for them.</translation>
    </message>
    <message>
        <source>point</source>
        <translation>point</translation>
    </message>
    <message>
        <source>points</source>
        <translation>points</translation>
    </message>
    <message>
        <source>The smallest interval from which every longer interval tried got every packet through too.</source>
        <translation>The smallest interval from which every longer interval tried got every packet through too.</translation>
    </message>
    <message>
        <source> (not &quot;%1&quot;)</source>
        <translation> (not &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Each packet size</source>
        <translation>Each packet size</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>bytes</translation>
    </message>
    <message>
        <source>Packet sizes must be numbers separated by commas, e.g. 4,8,16,32</source>
        <translation>Packet sizes must be numbers separated by commas, e.g. 4,8,16,32</translation>
    </message>
    <message>
        <source>Packets per point</source>
        <translation>Packets per point</translation>
    </message>
    <message>
        <source>Each interval</source>
        <translation>Each interval</translation>
    </message>
    <message>
        <source>Intervals must be &quot;auto&quot; or numbers of ms separated by commas, e.g. 20,50,100</source>
        <translation>Intervals must be &quot;auto&quot; or numbers of ms separated by commas, e.g. 20,50,100</translation>
    </message>
    <message>
        <source>done</source>
        <translation>done</translation>
    </message>
    <message>
        <source>A point with all %1 packets through proves: %2.</source>
        <translation>A point with all %1 packets through proves: %2.</translation>
    </message>
    <message>
        <source>%1 ms: every packet got through from there on in runs of %2 packets, but no interval tried showed a queue that does not grow; a longer file may overflow the module&apos;s buffer. %3</source>
        <translation>%1 ms: every packet got through from there on in runs of %2 packets, but no interval tried showed a queue that does not grow; a longer file may overflow the module&apos;s buffer. %3</translation>
    </message>
    <message>
        <source>Choose the file first to have its length modelled.</source>
        <translation>Choose the file first to have its length modelled.</translation>
    </message>
    <message>
        <source>Choose the air settings to have the file&apos;s length modelled.</source>
        <translation>Choose the air settings to have the file&apos;s length modelled.</translation>
    </message>
</context>
<context>
    <name>TimelineChart</name>
    <message>
        <source>packet</source>
        <translation>packet</translation>
    </message>
    <message>
        <source>No packets yet</source>
        <translation>No packets yet</translation>
    </message>
</context>
<context>
    <name>WholeNumber</name>
    <message>
        <source>%1 must be a number from %2 to %3</source>
        <translation>%1 must be a number from %2 to %3</translation>
    </message>
</context>
</TS>
