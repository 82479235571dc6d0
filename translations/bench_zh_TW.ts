<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>AirSettingsBar</name>
    <message>
        <source>Set it to get pacing advice and the likely cause of losses.</source>
        <translation>設定後即可看到發送間隔建議與掉包的可能原因。</translation>
    </message>
    <message>
        <source>Air settings:</source>
        <translation>空中參數:</translation>
    </message>
    <message>
        <source>The air data rate both modules are set to (they must agree). The bench can&apos;t read it from a module in transparent mode; with it, the tabs show the time on air, the smallest safe interval and the likely cause of losses.</source>
        <translation>兩個模組所設定的空中速率(兩者必須一致)。透明傳輸模式下無法從模組讀取;設定後,各分頁會顯示空中時間、最小安全間隔與掉包的可能原因。</translation>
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
        <translation>前導碼</translation>
    </message>
    <message>
        <source>Preamble symbols: %1..%2 at these settings; a longer preamble would make a %3-byte frame take over %4 s on the air.</source>
        <translation>前導碼符號數:在目前設定下為 %1..%2;更長的前導碼會讓 %3 位元組的幀在空中超過 %4 秒。</translation>
    </message>
    <message>
        <source>Region:</source>
        <translation>地區:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>無</translation>
    </message>
    <message>
        <source>The band&apos;s rules the pacing advice keeps to: EU868&apos;s duty cycle per sub-band (%1) or US915&apos;s 400 ms dwell time per frame (%2). Before a run the tabs show its airtime and, with a duty cycle, its share of the hourly budget.</source>
        <translation>發送間隔建議所遵守的頻段規定:EU868 各子頻段的工作週期 (%1),或 US915 每幀 400 ms 的駐留時間 (%2)。測試開始前,各分頁會顯示其空中時間,有工作週期時也會顯示占每小時額度的比例。</translation>
    </message>
    <message>
        <source>RSSI byte after each message</source>
        <translation>每則訊息後附 RSSI 位元組</translation>
    </message>
    <message>
        <source>Tick when the RX module is set to append one RSSI byte to every message it delivers: the bench takes it off, shows each packet&apos;s RSSI, and gives the link margin over the receiver&apos;s sensitivity when the air settings are known.</source>
        <translation>當 RX 模組設定為在每則送出的訊息後附加一個 RSSI 位元組時勾選:本工具會將其移除、顯示每個封包的 RSSI,並在已知空中參數時給出相對接收靈敏度的鏈路餘裕。</translation>
    </message>
    <message>
        <source>dBm = -(256 - byte)</source>
        <translation>dBm = -(256 - 位元組)</translation>
    </message>
    <message>
        <source>dBm = -byte / 2</source>
        <translation>dBm = -位元組 / 2</translation>
    </message>
    <message>
        <source>dBm = -byte</source>
        <translation>dBm = -位元組</translation>
    </message>
    <message>
        <source>dBm = byte - 164</source>
        <translation>dBm = 位元組 - 164</translation>
    </message>
    <message>
        <source>How the module&apos;s byte reads as dBm.</source>
        <translation>模組的位元組如何換算為 dBm。</translation>
    </message>
    <message>
        <source>%1 %2 (%3–%4 MHz, %5 % duty cycle)</source>
        <translation>%1 %2 (%3–%4 MHz,工作週期 %5 %)</translation>
    </message>
    <message>
        <source>%1 (%2–%3 MHz, %4 ms dwell per channel)</source>
        <translation>%1 (%2–%3 MHz,每頻道駐留 %4 ms)</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自訂</translation>
    </message>
</context>
<context>
    <name>DebugLogModel</name>
    <message>
        <source>OK</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>Dir</source>
        <translation>方向</translation>
    </message>
    <message>
        <source>SEQ</source>
        <translation>序號</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>狀態</translation>
    </message>
    <message>
        <source>Latency (ms)</source>
        <translation>延遲 (ms)</translation>
    </message>
    <message>
        <source>RSSI (dBm)</source>
        <translation>RSSI (dBm)</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>備註</translation>
    </message>
    <message>
        <source>Hex Dump</source>
        <translation>十六進位內容</translation>
    </message>
</context>
<context>
    <name>DebugLogTab</name>
    <message>
        <source>No data yet</source>
        <translation>尚無資料</translation>
    </message>
    <message>
        <source>Clear Log</source>
        <translation>清除紀錄</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>匯出 CSV...</translation>
    </message>
    <message>
        <source>Export Debug Log</source>
        <translation>匯出除錯紀錄</translation>
    </message>
    <message>
        <source>CSV Files (*.csv)</source>
        <translation>CSV 檔案 (*.csv)</translation>
    </message>
    <message>
        <source>Export Failed</source>
        <translation>匯出失敗</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Exported to:
%1</source>
        <translation>已匯出至:
%1</translation>
    </message>
    <message>
        <source>  |  Dropped %1 bytes</source>
        <translation>  |  已丟棄 %1 位元組</translation>
    </message>
</context>
<context>
    <name>FateChart</name>
    <message>
        <source>Packet fates along the run</source>
        <translation>測試過程中各封包的結果</translation>
    </message>
    <message>
        <source>Lost %1</source>
        <translation>遺失 %1</translation>
    </message>
    <message>
        <source>Damaged %1</source>
        <translation>損壞 %1</translation>
    </message>
    <message>
        <source>OK %1</source>
        <translation>完好 %1</translation>
    </message>
</context>
<context>
    <name>FileTransferTab</name>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Not sent yet</source>
        <translation>尚未傳送</translation>
    </message>
    <message>
        <source>Not received yet</source>
        <translation>尚未接收</translation>
    </message>
    <message>
        <source>Sending...</source>
        <translation>傳送中...</translation>
    </message>
    <message>
        <source>Send complete, waiting for the receiver to confirm...</source>
        <translation>傳送完成,等待接收端確認...</translation>
    </message>
    <message>
        <source>Send complete: received and verified</source>
        <translation>傳送完成:已接收並驗證</translation>
    </message>
    <message>
        <source>Send complete: receiver reported: </source>
        <translation>傳送完成:接收端回報:</translation>
    </message>
    <message>
        <source>Send failed: </source>
        <translation>傳送失敗:</translation>
    </message>
    <message>
        <source>Receive failed: </source>
        <translation>接收失敗:</translation>
    </message>
    <message>
        <source>Start Sending</source>
        <translation>開始傳送</translation>
    </message>
    <message>
        <source>Stop Sending</source>
        <translation>停止傳送</translation>
    </message>
    <message>
        <source>Send interval</source>
        <translation>傳送間隔</translation>
    </message>
    <message>
        <source>Pacing advice: enter the send interval as a whole number to see it.</source>
        <translation>發送間隔建議:請以整數輸入傳送間隔。</translation>
    </message>
    <message>
        <source>Tip: the send interval must be &gt;= the actual airtime the LoRa module needs to transmit one packet, otherwise the module&apos;s internal buffer overflows and starts dropping packets -- and this usually only shows up near the end of the transfer. We recommend using the same chunk size in the &quot;Packet Test&quot; tab to find the smallest interval that still gives 100% success, then use that value here.</source>
        <translation>提示:傳送間隔必須 &gt;= LoRa 模組發送一個封包實際所需的空中時間,否則模組內部緩衝區會溢位並開始丟包——這通常要到傳輸接近尾聲才會出現。建議先在「封包測試」分頁以相同的分塊大小找出仍能 100% 成功的最小間隔,再於此處使用該值。</translation>
    </message>
    <message>
        <source>Send (uses the device with role = TX)</source>
        <translation>傳送(使用角色為 TX 的裝置)</translation>
    </message>
    <message>
        <source>Choose File...</source>
        <translation>選擇檔案...</translation>
    </message>
    <message>
        <source>Chunk size (bytes):</source>
        <translation>分塊大小 (位元組):</translation>
    </message>
    <message>
        <source>Send interval (ms):</source>
        <translation>傳送間隔 (ms):</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>儲存報告...</translation>
    </message>
    <message>
        <source>Save this window&apos;s last transfer, once it is judged, as one HTML file: settings, verdict, timing and advice.</source>
        <translation>將本視窗最近一次已判定的傳輸存成一個 HTML 檔:設定、判定、時間與建議。</translation>
    </message>
    <message>
        <source>Receive (uses the device with role = RX)</source>
        <translation>接收(使用角色為 RX 的裝置)</translation>
    </message>
    <message>
        <source>Save folder:</source>
        <translation>儲存資料夾:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>瀏覽...</translation>
    </message>
    <message>
        <source>Select the file to send</source>
        <translation>選擇要傳送的檔案</translation>
    </message>
    <message>
        <source>Select the folder to save received files</source>
        <translation>選擇儲存接收檔案的資料夾</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>請先開啟角色設為 TX 的裝置</translation>
    </message>
    <message>
        <source>Please select a file to send first</source>
        <translation>請先選擇要傳送的檔案</translation>
    </message>
    <message>
        <source>Send interval must be a number</source>
        <translation>傳送間隔必須是數字</translation>
    </message>
    <message>
        <source>Send stopped after %1/%2 bytes; no END was sent</source>
        <translation>傳送在 %1/%2 位元組後停止;未送出 END</translation>
    </message>
    <message>
        <source>No save folder is set: received files go to %1</source>
        <translation>未設定儲存資料夾:接收的檔案會存到 %1</translation>
    </message>
    <message>
        <source>Save Report</source>
        <translation>儲存報告</translation>
    </message>
    <message>
        <source>%1 %2/%3 bytes (%4%)</source>
        <translation>%1 %2/%3 位元組 (%4%)</translation>
    </message>
    <message>
        <source>Receive complete: %1
%2</source>
        <translation>接收完成:%1
%2</translation>
    </message>
    <message>
        <source>Receive incomplete: %1 was not written
%2</source>
        <translation>接收未完成:未寫入 %1
%2</translation>
    </message>
    <message>
        <source>Receive incomplete: the transfer never began on the RX device, no file was written
%1</source>
        <translation>接收未完成:傳輸未曾在 RX 裝置上開始,未寫入任何檔案
%1</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>已傳送</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>已接收</translation>
    </message>
</context>
<context>
    <name>LatencyChart</name>
    <message>
        <source>Latency along the run (ms)</source>
        <translation>測試過程中的延遲 (ms)</translation>
    </message>
    <message>
        <source>mean</source>
        <translation>平均</translation>
    </message>
    <message>
        <source>min–max</source>
        <translation>最小–最大</translation>
    </message>
</context>
<context>
    <name>LinkAdvice</name>
    <message>
        <source>%1-byte packet</source>
        <translation>%1 位元組封包</translation>
    </message>
    <message>
        <source>⚠️ At %1 ms the module&apos;s buffer overflows from about packet %2 on: expect losses from there.</source>
        <translation>⚠️ 間隔 %1 ms 時,模組緩衝區約從第 %2 個封包起溢位:之後預期會掉包。</translation>
    </message>
    <message>
        <source>Air settings unknown: choose the modules&apos; air data rate to see the time on air and the smallest safe interval.</source>
        <translation>空中參數未知:請選擇模組的空中速率,以查看空中時間與最小安全間隔。</translation>
    </message>
    <message>
        <source>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more</source>
        <translation>空中時間:在 %3 下每個%2 %1 ms。間隔 %4 ms 以上時空中跟得上</translation>
    </message>
    <message>
        <source>; %1 packets fit the module&apos;s buffer down to %2 ms</source>
        <translation>;%1 個封包在間隔低至 %2 ms 時仍可放進模組緩衝區</translation>
    </message>
    <message>
        <source>Goodput: %1 B/s</source>
        <translation>有效吞吐量:%1 B/s</translation>
    </message>
    <message>
        <source> of %1 B/s the air carries in packets of this size (%2 %)</source>
        <translation>,空中以此大小封包可承載 %1 B/s(%2 %)</translation>
    </message>
    <message>
        <source>Sending faster than the air: a %1-byte packet takes %2 ms on the air but one left every %3 ms, so the module&apos;s %4-byte buffer filled and overflowed from about packet %5 on (first loss: packet %6). An interval of %7 ms or more keeps up.</source>
        <translation>發送比空中快:%1 位元組的封包在空中需 %2 ms,卻每 %3 ms 送出一個,因此模組 %4 位元組的緩衝區被填滿,約從第 %5 個封包起溢位(第一次掉包:第 %6 個封包)。間隔 %7 ms 以上即可跟上。</translation>
    </message>
    <message>
        <source>the time on air</source>
        <translation>空中時間</translation>
    </message>
    <message>
        <source>the %1 % duty cycle of %2 (%3)</source>
        <translation>%2 的 %1 % 工作週期 (%3)</translation>
    </message>
    <message>
        <source>⚠️ A frame takes %1 ms on the air, over the %2 ms dwell limit of %3 (%4): no interval makes this legal; send shorter packets or use a faster air rate.</source>
        <translation>⚠️ 一幀的空中時間為 %1 ms,超過 %3 的 %2 ms 駐留上限 (%4):任何間隔都無法合規;請送較短的封包或使用較快的空中速率。</translation>
    </message>
    <message>
        <source>⚠️ At %1 ms this run breaks %2: use %3 ms or more, or fewer packets.</source>
        <translation>⚠️ 以 %1 ms 間隔,本次測試違反 %2:請使用 %3 ms 以上,或減少封包數。</translation>
    </message>
    <message>
        <source>Time on air: %1 ms per %2 at %3. The air keeps up at an interval of %4 ms or more; %5 needs %6 ms or more</source>
        <translation>空中時間:每個%2 %1 ms (%3)。間隔 %4 ms 以上空中可跟上;%5 需要 %6 ms 以上</translation>
    </message>
    <message>
        <source>This run</source>
        <translation>本次測試</translation>
    </message>
    <message>
        <source>Weak signal: packets were lost at an RSSI of about %1 dBm, %2 dB from the receiver&apos;s sensitivity (%3 dBm at %4), where a LoRa receiver starts to miss frames. Bring the modules closer or clear the path, raise the transmit power, or choose a slower air rate (a higher spreading factor).</source>
        <translation>訊號微弱:封包在 RSSI 約 %1 dBm 時遺失,距接收靈敏度 (%4 下為 %3 dBm) 僅 %2 dB,LoRa 接收器在此開始漏收。請拉近模組或清除路徑障礙、提高發射功率,或選擇較慢的空中速率 (較高的擴頻因子)。</translation>
    </message>
    <message>
        <source>The signal was strong where packets were lost (about %1 dBm, %2 dB above the sensitivity), so it is not the cause: look at the sending rate or at interference.</source>
        <translation>封包遺失處的訊號很強 (約 %1 dBm,高於靈敏度 %2 dB),因此訊號不是原因:請檢查發送速率或干擾。</translation>
    </message>
    <message>
        <source>%1-byte chunk (%2 bytes framed)</source>
        <translation>%1 位元組分塊(封裝後 %2 位元組)</translation>
    </message>
</context>
<context>
    <name>LinkFigures</name>
    <message>
        <source>No loss periods.</source>
        <translation>沒有遺失期間。</translation>
    </message>
    <message>
        <source>1 loss period</source>
        <translation>1 段遺失期間</translation>
    </message>
    <message>
        <source>%1 loss periods</source>
        <translation>%1 段遺失期間</translation>
    </message>
    <message>
        <source> of %1–%2 packets (mean %3)</source>
        <translation>,每段 %1–%2 個封包 (平均 %3)</translation>
    </message>
    <message>
        <source>, %1–%2 packets apart (mean %3)</source>
        <translation>,間隔 %1–%2 個封包 (平均 %3)</translation>
    </message>
    <message>
        <source>Delay variation: PDV %1 ms (p99.9 − min)</source>
        <translation>延遲變異:PDV %1 ms (p99.9 − 最小)</translation>
    </message>
    <message>
        <source>; IPDV %1 … %2 ms, mean |IPDV| %3 ms, p99 |IPDV| %4 ms</source>
        <translation>;IPDV %1 … %2 ms,平均 |IPDV| %3 ms,p99 |IPDV| %4 ms</translation>
    </message>
</context>
<context>
    <name>LossPattern</name>
    <message>
        <source>Nothing arrived intact, which points at the wiring, the ports, the roles or the radio settings rather than at the radio channel.</source>
        <translation>沒有任何封包完好送達,問題多半在接線、連接埠、角色或無線參數,而不在無線通道。</translation>
    </message>
    <message>
        <source>Only the last %1 packet(s) never arrived: the link or the sender stopped before the end.</source>
        <translation>只有最後 %1 個封包未送達:連線或傳送端在結束前就停止了。</translation>
    </message>
    <message>
        <source>Failures began after a clean start and kept on, the sign of packets sent faster than the radio carries them, so that the module&apos;s buffer overflows.</source>
        <translation>一開始正常,之後持續失敗:這表示封包送出的速度比無線電傳得快,使模組的緩衝區溢位。</translation>
    </message>
    <message>
        <source>Packets arrived with bit errors (CRC failures), the sign of a noisy or weak radio channel or of mismatched UART settings.</source>
        <translation>封包送達時有位元錯誤 (CRC 失敗):這表示無線通道雜訊大或訊號弱,或 UART 設定不一致。</translation>
    </message>
    <message>
        <source>Packets were lost in bursts, the sign of interference or fading that comes and goes.</source>
        <translation>封包成批遺失:這表示有時有時無的干擾或衰落。</translation>
    </message>
    <message>
        <source>Packets were lost at random along the run, the sign of a weak or disturbed radio channel rather than of the sending rate.</source>
        <translation>封包在測試過程中隨機遺失:這表示無線通道訊號弱或受干擾,而不是傳送速率的問題。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>LoRa UART Send/Receive Test Tool - Quorvane co.</source>
        <translation>LoRa UART 收發測試工具 - Quorvane co.</translation>
    </message>
    <message>
        <source>Device A</source>
        <translation>裝置 A</translation>
    </message>
    <message>
        <source>Device B</source>
        <translation>裝置 B</translation>
    </message>
    <message>
        <source>Tip: plug both devices into this PC, set one to TX and the other to RX, then click &quot;Open&quot; on each to start testing.</source>
        <translation>提示:將兩個裝置都接到這台電腦,一個設為 TX、另一個設為 RX,再分別按「開啟」即可開始測試。</translation>
    </message>
    <message>
        <source>Packet Test</source>
        <translation>封包測試</translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation>檔案傳輸</translation>
    </message>
    <message>
        <source>Debug Log</source>
        <translation>除錯紀錄</translation>
    </message>
    <message>
        <source>Sweep</source>
        <translation>掃描</translation>
    </message>
    <message>
        <source>About</source>
        <translation>關於</translation>
    </message>
    <message>
        <source>%1
Version %2

Qt %3
%4</source>
        <translation>%1
版本 %2

Qt %3
%4</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知錯誤</translation>
    </message>
    <message>
        <source>Error while handling received data: %1</source>
        <translation>處理接收資料時發生錯誤:%1</translation>
    </message>
</context>
<context>
    <name>PacketTestRun</name>
    <message>
        <source>Pacing: one packet every %1 ms on average (asked %2 ms), %3 late send(s)</source>
        <translation>發送節奏:平均每 %1 ms 一個封包 (設定 %2 ms),延遲送出 %3 次</translation>
    </message>
    <message>
        <source> — pacing fell short: %1 % slower than asked</source>
        <translation> — 節奏未達設定:比設定慢 %1 %</translation>
    </message>
    <message>
        <source>Started while the RX device was still receiving earlier traffic: these figures may be mixed with it.</source>
        <translation>開始時 RX 裝置仍在接收先前的資料:這些數據可能混入了那些資料。</translation>
    </message>
    <message>
        <source>Nothing tested: no packet was sent.</source>
        <translation>未測試:沒有送出任何封包。</translation>
    </message>
    <message>
        <source>Stopped before the first packet: nothing tested.</source>
        <translation>在第一個封包前就停止:未測試。</translation>
    </message>
    <message>
        <source> %1 packet(s) still on the way were not waited for: counted as in flight at stop, not as lost.</source>
        <translation> 未等待仍在途中的 %1 個封包:計為停止時在途,而非遺失。</translation>
    </message>
    <message>
        <source>Finished: every packet accounted for.</source>
        <translation>完成:每個封包都有著落。</translation>
    </message>
    <message>
        <source>Finished: the link went quiet with %1 packet(s) missing.</source>
        <translation>完成:連線已安靜,仍缺 %1 個封包。</translation>
    </message>
    <message>
        <source>Stopped after %1 packet(s).</source>
        <translation>在 %1 個封包後停止。</translation>
    </message>
    <message>
        <source>Stopped after %1 packet(s); what was on the way was waited for.</source>
        <translation>在 %1 個封包後停止;已等待在途的封包。</translation>
    </message>
    <message>
        <source>Not started: %1</source>
        <translation>未開始:%1</translation>
    </message>
    <message>
        <source>Run ended: %1.</source>
        <translation>測試結束:%1。</translation>
    </message>
    <message>
        <source>Run ended: %1</source>
        <translation>測試結束:%1</translation>
    </message>
</context>
<context>
    <name>PacketTestTab</name>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Start Test</source>
        <translation>開始測試</translation>
    </message>
    <message>
        <source>Stop Test</source>
        <translation>停止測試</translation>
    </message>
    <message>
        <source>Test not started yet</source>
        <translation>測試尚未開始</translation>
    </message>
    <message>
        <source>Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success rate is poor -- this helps identify whether the issue is packet size (airtime/fragmentation) or the overall link.
Note: Packet Test and File Transfer share the same physical link -- please don&apos;t run them at the same time, or the two data streams will interfere with each other.</source>
        <translation>先用 4 位元組測試基本連線,若成功率不佳再逐步改用 8/16/32 位元組——這有助於判斷問題出在封包大小(空中時間/分段)還是整體連線。
注意:封包測試與檔案傳輸共用同一條實體連線——請勿同時執行,否則兩股資料流會互相干擾。</translation>
    </message>
    <message>
        <source>Success rate is below 100%. Check the &quot;Debug Log&quot; tab for a packet-by-packet comparison.</source>
        <translation>成功率低於 100%。請到「除錯紀錄」分頁逐包比對。</translation>
    </message>
    <message>
        <source>All packets received correctly.</source>
        <translation>所有封包皆正確接收。</translation>
    </message>
    <message>
        <source>Pacing advice: enter the count and the interval as whole numbers to see it.</source>
        <translation>發送間隔建議:請以整數輸入數量與間隔。</translation>
    </message>
    <message>
        <source>Packet size (bytes):</source>
        <translation>封包大小 (位元組):</translation>
    </message>
    <message>
        <source>Count:</source>
        <translation>數量:</translation>
    </message>
    <message>
        <source>Interval (ms):</source>
        <translation>間隔 (ms):</translation>
    </message>
    <message>
        <source>Live Statistics</source>
        <translation>即時統計</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>儲存報告...</translation>
    </message>
    <message>
        <source>Save the finished run as one HTML file: settings, counts, charts and advice.</source>
        <translation>將完成的測試存成一個 HTML 檔:設定、計數、圖表與建議。</translation>
    </message>
    <message>
        <source>Along the Run</source>
        <translation>測試過程</translation>
    </message>
    <message>
        <source>Count/Interval must be numbers</source>
        <translation>數量/間隔必須是數字</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>數量</translation>
    </message>
    <message>
        <source>Interval</source>
        <translation>間隔</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>請先開啟角色設為 TX 的裝置</translation>
    </message>
    <message>
        <source>Please open a device with role set to RX first (the other device on this PC)</source>
        <translation>請先開啟角色設為 RX 的裝置(這台電腦上的另一個裝置)</translation>
    </message>
    <message>
        <source>Likely cause: %1</source>
        <translation>可能原因:%1</translation>
    </message>
    <message>
        <source>Save Report</source>
        <translation>儲存報告</translation>
    </message>
    <message>
        <source>Listening for the RX device to go quiet before the first packet...</source>
        <translation>送出第一個封包前,等待 RX 裝置安靜下來...</translation>
    </message>
    <message>
        <source>Sending: %1 of %2 sent, %3 on the way</source>
        <translation>傳送中:已送出 %1/%2,%3 個在途中</translation>
    </message>
    <message>
        <source>Waiting for %1 packet(s) still on the way...</source>
        <translation>等待仍在途中的 %1 個封包...</translation>
    </message>
    <message>
        <source>Latency: no packet received intact yet</source>
        <translation>延遲:尚未完整收到任何封包</translation>
    </message>
    <message>
        <source>Latency min / median / p95 / max: %1 / %2 / %3 / %4 ms</source>
        <translation>延遲 最小 / 中位數 / p95 / 最大:%1 / %2 / %3 / %4 ms</translation>
    </message>
    <message>
        <source>Wait</source>
        <translation>等待</translation>
    </message>
    <message>
        <source>Start Anyway</source>
        <translation>仍然開始</translation>
    </message>
    <message>
        <source>Listening for the RX device to go quiet before the first packet... (%1 bytes of earlier traffic so far)</source>
        <translation>送出第一個封包前,等待 RX 裝置安靜下來... (目前已收到 %1 位元組先前的資料)</translation>
    </message>
    <message>
        <source>
Duplicates %1  ·  Out of order %2  ·  Ambiguous %3  ·  Stale %4  ·  Noise %5 bytes</source>
        <translation>
重複 %1  ·  亂序 %2  ·  無法判定 %3  ·  過期 %4  ·  雜訊 %5 位元組</translation>
    </message>
    <message>
        <source>
Success rate %1</source>
        <translation>
成功率 %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Stopped sending after %1 packet(s): waiting for %2 still on the way... (press %3 again to end now)</source>
        <translation>已在送出 %1 個封包後停止傳送:等待仍在途中的 %2 個... (再按一次「%3」立即結束)</translation>
    </message>
    <message>
        <source>RX device still receiving</source>
        <translation>RX 裝置仍在接收</translation>
    </message>
    <message>
        <source>

Wait for them to end, or start anyway? A run started anyway marks its figures as possibly mixed with them.</source>
        <translation>

要等待它們結束,還是仍然開始?仍然開始的測試會將其數據標示為可能混入這些資料。</translation>
    </message>
</context>
<context>
    <name>PortPanel</name>
    <message>
        <source>● Disconnected</source>
        <translation>● 未連線</translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation>描述:%1</translation>
    </message>
    <message>
        <source>Manufacturer: %1</source>
        <translation>製造商:%1</translation>
    </message>
    <message>
        <source>USB ID: %1:%2</source>
        <translation>USB ID:%1:%2</translation>
    </message>
    <message>
        <source>Serial number: %1</source>
        <translation>序號:%1</translation>
    </message>
    <message>
        <source>device unplugged or hung up</source>
        <translation>裝置已拔除或掛斷</translation>
    </message>
    <message>
        <source>● Connection lost: %1</source>
        <translation>● 連線中斷:%1</translation>
    </message>
    <message>
        <source>COM Port:</source>
        <translation>序列埠:</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>重新整理</translation>
    </message>
    <message>
        <source>Baud rate:</source>
        <translation>鮑率:</translation>
    </message>
    <message>
        <source>Role:</source>
        <translation>角色:</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Sent: %1 bytes / Received: %2 bytes</source>
        <translation>已送出:%1 位元組 / 已接收:%2 位元組</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Please select a COM Port first</source>
        <translation>請先選擇序列埠</translation>
    </message>
    <message>
        <source>Baud rate must be a number</source>
        <translation>鮑率必須是數字</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>鮑率</translation>
    </message>
    <message>
        <source>Failed to Open</source>
        <translation>開啟失敗</translation>
    </message>
    <message>
        <source>開啟 %1 失敗: %2</source>
        <translation>開啟 %1 失敗: %2</translation>
    </message>
    <message>
        <source>already open in %1</source>
        <translation>已在%1中開啟</translation>
    </message>
    <message>
        <source>● Connected: %1 @ %2 (%3)</source>
        <translation>● 已連線:%1 @ %2 (%3)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>RadioRegion</name>
    <message>
        <source>%1: %2 on air in %3 (%4 % duty cycle)</source>
        <translation>%1:%3 內空中時間 %2 (工作週期 %4 %)</translation>
    </message>
    <message>
        <source>; %1 % of the %2 an hour %3 allows</source>
        <translation>;占 %3 每小時允許 %2 的 %1 %</translation>
    </message>
    <message>
        <source> ⚠️ over the limit (%1)</source>
        <translation> ⚠️ 超過上限 (%1)</translation>
    </message>
</context>
<context>
    <name>ReportSaving</name>
    <message>
        <source>HTML files (*.html)</source>
        <translation>HTML 檔案 (*.html)</translation>
    </message>
    <message>
        <source>Save Failed</source>
        <translation>儲存失敗</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Report saved to:
%1</source>
        <translation>報告已儲存至:
%1</translation>
    </message>
</context>
<context>
    <name>RssiChart</name>
    <message>
        <source>RSSI along the run (dBm)</source>
        <translation>測試過程中的 RSSI (dBm)</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>遺失</translation>
    </message>
    <message>
        <source>mean</source>
        <translation>平均</translation>
    </message>
    <message>
        <source>min–max</source>
        <translation>最小–最大</translation>
    </message>
    <message>
        <source>sensitivity</source>
        <translation>接收靈敏度</translation>
    </message>
</context>
<context>
    <name>RssiFrames</name>
    <message>
        <source>RSSI %1 dBm median (min %2, max %3) over %4 frame(s)</source>
        <translation>RSSI 中位數 %1 dBm (最小 %2,最大 %3),共 %4 幀</translation>
    </message>
    <message>
        <source>; margin %1 dB at %2 (sensitivity %3 dBm)</source>
        <translation>;在 %2 下餘裕 %1 dB (靈敏度 %3 dBm)</translation>
    </message>
</context>
<context>
    <name>RunSummary</name>
    <message>
        <source>Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  |  Success Rate %5%</source>
        <translation>已送出 %1  |  正確接收 %2  |  CRC/內容錯誤 %3  |  估計遺失 %4  |  成功率 %5%</translation>
    </message>
</context>
<context>
    <name>SerialPair</name>
    <message>
        <source>%1 尚未開啟,無法送出</source>
        <translation>%1 尚未開啟,無法送出</translation>
    </message>
    <message>
        <source>開啟 %1 失敗: %2</source>
        <translation>開啟 %1 失敗: %2</translation>
    </message>
    <message>
        <source>On Linux, serial ports belong to the &quot;dialout&quot; group: add your user to it (sudo usermod -aG dialout $USER), then log out and in again.</source>
        <translation>Linux 上的序列埠屬於 &quot;dialout&quot; 群組:請將您的使用者加入該群組 (sudo usermod -aG dialout $USER),然後登出再重新登入。</translation>
    </message>
</context>
<context>
    <name>Statistics</name>
    <message>
        <source>0 lost of %1: loss below %2 % at %3</source>
        <translation>%1 個中遺失 0 個:信賴度 %3 下遺失率低於 %2 %</translation>
    </message>
    <message>
        <source>%1–%2 % at %3</source>
        <translation>%1–%2 % (信賴度 %3)</translation>
    </message>
</context>
<context>
    <name>StoredText</name>
    <message>
        <source>✅ Complete and correct (MD5 matches, no packets lost)</source>
        <translation>✅ 完整且正確 (MD5 相符,沒有遺失封包)</translation>
    </message>
    <message>
        <source>⚠️ File incomplete: %1</source>
        <translation>⚠️ 檔案不完整:%1</translation>
    </message>
    <message>
        <source>%1  -&gt; check the Debug Log tab for details</source>
        <translation>%1  -&gt; 詳情請看「除錯紀錄」分頁</translation>
    </message>
    <message>
        <source>%1, or retry with a smaller chunk size or a longer send interval</source>
        <translation>%1,或改用較小的分塊大小或較長的傳送間隔重試</translation>
    </message>
    <message>
        <source>received %1/%2 bytes in %3 of %4 packets</source>
        <translation>已收到 %1/%2 位元組,%4 個封包中收到 %3 個</translation>
    </message>
    <message>
        <source>%1 after %2 of %3 packets (%4)</source>
        <translation>%1,已送出 %3 個封包中的 %2 個 (%4)</translation>
    </message>
    <message>
        <source>Sending stopped</source>
        <translation>傳送已停止</translation>
    </message>
    <message>
        <source>END never arrived (%1)</source>
        <translation>END 始終未送達 (%1)</translation>
    </message>
    <message>
        <source>%1 before END (%2)</source>
        <translation>%1,END 尚未送達 (%2)</translation>
    </message>
    <message>
        <source>%1 packet(s) lost</source>
        <translation>遺失 %1 個封包</translation>
    </message>
    <message>
        <source>%1 packet(s) damaged (CRC error)</source>
        <translation>%1 個封包損壞 (CRC 錯誤)</translation>
    </message>
    <message>
        <source>MD5 mismatch (the content differs from the file sent)</source>
        <translation>MD5 不符 (內容與送出的檔案不同)</translation>
    </message>
    <message>
        <source>META never arrived</source>
        <translation>META 始終未送達</translation>
    </message>
    <message>
        <source>Stopped by the user</source>
        <translation>使用者已停止</translation>
    </message>
    <message>
        <source>the %1 device %2 was lost (%3)</source>
        <translation>%1 裝置 %2 已中斷 (%3)</translation>
    </message>
    <message>
        <source>the %1 device %2 was closed</source>
        <translation>%1 裝置 %2 已關閉</translation>
    </message>
    <message>
        <source>the RX device %1 is not open</source>
        <translation>RX 裝置 %1 未開啟</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>傳送失敗:%1</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知錯誤</translation>
    </message>
    <message>
        <source>%1 device %2</source>
        <translation>%1 裝置 %2</translation>
    </message>
    <message>
        <source>%1 was lost: %2</source>
        <translation>%1 已中斷:%2</translation>
    </message>
    <message>
        <source>%1 was closed</source>
        <translation>%1 已關閉</translation>
    </message>
    <message>
        <source>No %1 device is open</source>
        <translation>沒有開啟的 %1 裝置</translation>
    </message>
    <message>
        <source>%1 is not open</source>
        <translation>%1 未開啟</translation>
    </message>
    <message>
        <source>Bytes were still arriving %1 s after the last packet</source>
        <translation>最後一個封包後 %1 秒仍有位元組送達</translation>
    </message>
    <message>
        <source>device hung up</source>
        <translation>裝置已掛斷</translation>
    </message>
    <message>
        <source>device error</source>
        <translation>裝置錯誤</translation>
    </message>
    <message>
        <source>closed</source>
        <translation>已關閉</translation>
    </message>
    <message>
        <source>%1 was closed during the write</source>
        <translation>%1 在寫入時被關閉</translation>
    </message>
    <message>
        <source>write timed out after %1 s</source>
        <translation>寫入逾時 (%1 秒)</translation>
    </message>
    <message>
        <source>CRC or content mismatch</source>
        <translation>CRC 或內容不符</translation>
    </message>
    <message>
        <source>out of order: packet %1</source>
        <translation>順序錯亂:第 %1 個封包</translation>
    </message>
    <message>
        <source>duplicate of packet %1</source>
        <translation>重複:第 %1 個封包</translation>
    </message>
    <message>
        <source>ambiguous: fits more than one packet, credited to none</source>
        <translation>無法判定:符合不只一個封包,不計入任何封包</translation>
    </message>
    <message>
        <source>stale: matches no packet of this run</source>
        <translation>過時:不符合本次測試的任何封包</translation>
    </message>
    <message>
        <source>damaged: packet %1</source>
        <translation>損壞:第 %1 個封包</translation>
    </message>
    <message>
        <source>noise: no packet</source>
        <translation>雜訊:不是封包</translation>
    </message>
    <message>
        <source>lost: packet %1 never arrived</source>
        <translation>遺失:第 %1 個封包始終未送達</translation>
    </message>
    <message>
        <source>%1 damaged (CRC error)</source>
        <translation>%1 損壞 (CRC 錯誤)</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>無法讀取 %1:%2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>無法寫入 %1:%2</translation>
    </message>
    <message>
        <source>Cannot create save folder %1: %2</source>
        <translation>無法建立儲存資料夾 %1:%2</translation>
    </message>
    <message>
        <source>Cannot open save folder %1: %2</source>
        <translation>無法開啟儲存資料夾 %1:%2</translation>
    </message>
    <message>
        <source>Cannot write into save folder %1: it was replaced during the transfer</source>
        <translation>無法寫入儲存資料夾 %1:傳輸期間它已被替換</translation>
    </message>
    <message>
        <source>it is a broken link (to %1, which does not exist)</source>
        <translation>它是失效的連結 (指向不存在的 %1)</translation>
    </message>
    <message>
        <source>no free temporary name</source>
        <translation>沒有可用的暫存檔名</translation>
    </message>
    <message>
        <source>no free name left for it</source>
        <translation>已沒有可用的檔名</translation>
    </message>
    <message>
        <source>cannot rename</source>
        <translation>無法重新命名</translation>
    </message>
    <message>
        <source>the file being written was replaced by something else</source>
        <translation>寫入中的檔案已被其他東西替換</translation>
    </message>
    <message>
        <source>The RX device is still receiving: %1 bytes in %2 s. They may be an earlier run&apos;s packets still on the air.</source>
        <translation>RX 裝置仍在接收:%2 秒內收到 %1 位元組。可能是先前測試仍在空中的封包。</translation>
    </message>
    <message>
        <source>The RX device is still receiving: %1 bytes in %2 s, the last %3 ms ago. They may be an earlier run&apos;s packets still on the air.</source>
        <translation>RX 裝置仍在接收:%2 秒內收到 %1 位元組,最後一筆在 %3 ms 前。可能是先前測試仍在空中的封包。</translation>
    </message>
    <message>
        <source>%1 has %2 bytes, %3 DATA packets of %4 bytes; one transfer carries at most %5 DATA packets (%6 bytes at this chunk size)</source>
        <translation>%1 有 %2 位元組,需 %3 個 %4 位元組的 DATA 封包;一次傳輸最多只能有 %5 個 DATA 封包 (此分塊大小下為 %6 位元組)</translation>
    </message>
    <message>
        <source>%1. Choose a chunk size of at least %2 bytes.</source>
        <translation>%1。請選擇至少 %2 位元組的分塊大小。</translation>
    </message>
    <message>
        <source>%1. Split the file into parts of at most %2 bytes.</source>
        <translation>%1。請將檔案分割成每份最多 %2 位元組。</translation>
    </message>
    <message>
        <source>%1 grew while being sent and no longer fits one transfer</source>
        <translation>%1 在傳送中變大,已無法在一次傳輸中送完</translation>
    </message>
</context>
<context>
    <name>Sweep</name>
    <message>
        <source>Choose the modules&apos; air data rate to see the airtime this sweep uses.</source>
        <translation>選擇模組的空中速率,即可看到本次掃描使用的空中時間。</translation>
    </message>
    <message>
        <source>This sweep</source>
        <translation>本次掃描</translation>
    </message>
    <message>
        <source>not tried</source>
        <translation>未嘗試</translation>
    </message>
    <message>
        <source>no interval tried holds: the longest one failed</source>
        <translation>所試的間隔都不成立:最長的間隔也失敗了</translation>
    </message>
    <message>
        <source>sustained from %1 ms</source>
        <translation>從 %1 ms 起可持續</translation>
    </message>
    <message>
        <source>no interval tried is sustained (the latency climbed or the interval was shorter than the time on air)</source>
        <translation>所試的間隔都無法持續 (延遲上升,或間隔短於空中時間)</translation>
    </message>
    <message>
        <source>; %1 packets got through from %2 ms on</source>
        <translation>;從 %2 ms 起 %1 個封包全部送達</translation>
    </message>
    <message>
        <source> (only because the module&apos;s buffer absorbed them)</source>
        <translation> (只是因為模組的緩衝區吸收了它們)</translation>
    </message>
    <message>
        <source>; not monotone: %1 failed although %2 ms passed</source>
        <translation>;不單調:%2 ms 通過,但 %1 失敗</translation>
    </message>
    <message>
        <source>%1 ms: the file&apos;s %2 packets of %3 bytes take more airtime than the hourly budget, and %4 allows no shorter interval.</source>
        <translation>%1 ms:檔案的 %2 個 %3 位元組封包所需空中時間超過每小時額度,%4 不允許更短的間隔。</translation>
    </message>
    <message>
        <source>%1 ms: the module&apos;s buffer holds the file&apos;s %2 packets of %3 bytes from that interval on; the sweep&apos;s shorter runs got through from %4 ms only because they were shorter.</source>
        <translation>%1 ms:從此間隔起,模組的緩衝區容納得下檔案的 %2 個 %3 位元組封包;掃描中較短的測試從 %4 ms 起就能全部送達,只是因為它們較短。</translation>
    </message>
    <message>
        <source>%1 ms: the smallest interval from which every longer one the sweep tried passed; the module&apos;s buffer holds the file&apos;s %2 packets from %3 ms.</source>
        <translation>%1 ms:從此間隔起,掃描所試的每個更長間隔都通過;從 %3 ms 起,模組的緩衝區容納得下檔案的 %2 個封包。</translation>
    </message>
    <message>
        <source>%1 ms: the sweep&apos;s sustained interval is %2 ms, but %3 needs %1 ms for a file of any length.</source>
        <translation>%1 ms:掃描的可持續間隔是 %2 ms,但任何長度的檔案都需 %1 ms 才能符合%3。</translation>
    </message>
    <message>
        <source>%1 ms: the sweep&apos;s sustained interval, where the queue did not grow, so a file of any length keeps up.</source>
        <translation>%1 ms:掃描的可持續間隔,佇列不會增長,任何長度的檔案都跟得上。</translation>
    </message>
</context>
<context>
    <name>SweepResultsModel</name>
    <message>
        <source>grew: %1 → %2 ms</source>
        <translation>增加:%1 → %2 ms</translation>
    </message>
    <message>
        <source>flat</source>
        <translation>平穩</translation>
    </message>
    <message>
        <source>Under way: the figures still change</source>
        <translation>進行中:數據仍會變動</translation>
    </message>
    <message>
        <source>Median latency of the first third of the packets against the last third: when it grew, the module&apos;s buffer absorbed what the air could not carry, and a longer run at this interval overflows it.</source>
        <translation>前三分之一封包與後三分之一封包的延遲中位數比較:若有增加,表示模組的緩衝區吸收了空中來不及傳送的資料,在此間隔下更長的測試會使其溢位。</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Interval (ms)</source>
        <translation>間隔 (ms)</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>已傳送</translation>
    </message>
    <message>
        <source>Received OK</source>
        <translation>完好接收</translation>
    </message>
    <message>
        <source>Success %</source>
        <translation>成功率 %</translation>
    </message>
    <message>
        <source>Latency median</source>
        <translation>延遲中位數</translation>
    </message>
    <message>
        <source>Latency p95</source>
        <translation>延遲 p95</translation>
    </message>
    <message>
        <source>95 % interval</source>
        <translation>95% 信賴區間</translation>
    </message>
    <message>
        <source>Queue</source>
        <translation>佇列</translation>
    </message>
</context>
<context>
    <name>SweepTab</name>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Start Sweep</source>
        <translation>開始掃描</translation>
    </message>
    <message>
        <source>Stop Sweep</source>
        <translation>停止掃描</translation>
    </message>
    <message>
        <source>Sweep not started yet</source>
        <translation>掃描尚未開始</translation>
    </message>
    <message>
        <source>Smallest interval at 100 %: </source>
        <translation>100% 成功的最小間隔:</translation>
    </message>
    <message>
        <source>none of the intervals tried</source>
        <translation>所試的間隔皆未達成</translation>
    </message>
    <message>
        <source>Each point is a full packet test of this many packets. &quot;auto&quot; tries intervals around the smallest one the air settings allow for a run this long (10 to 500 ms when the air settings are unknown); or list intervals in ms, e.g. 20,50,100, to try at every size.
Note: the sweep uses the same physical link as Packet Test and File Transfer -- don&apos;t run them at the same time.</source>
        <translation>每個點都是一次完整的封包測試,封包數如上。&quot;auto&quot; 會在空中參數所允許、此長度測試的最小間隔附近嘗試數個間隔(空中參數未知時為 10 到 500 ms);或以 ms 列出間隔,例如 20,50,100,在每種大小下都嘗試。
注意:掃描與封包測試、檔案傳輸共用同一條實體連線——請勿同時執行。</translation>
    </message>
    <message>
        <source>Packet sizes to try, separated by commas: %1 to %2 bytes each</source>
        <translation>要嘗試的封包大小,以逗號分隔:每個 %1 到 %2 位元組</translation>
    </message>
    <message>
        <source>&quot;auto&quot;, or intervals in ms separated by commas, tried at every size</source>
        <translation>&quot;auto&quot;,或以逗號分隔的間隔 (ms),在每種大小下嘗試</translation>
    </message>
    <message>
        <source>Packet sizes (bytes):</source>
        <translation>封包大小 (位元組):</translation>
    </message>
    <message>
        <source>Packets per point:</source>
        <translation>每點封包數:</translation>
    </message>
    <message>
        <source>Intervals (ms):</source>
        <translation>間隔 (ms):</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Per size</source>
        <translation>各大小</translation>
    </message>
    <message>
        <source>Save Report...</source>
        <translation>儲存報告...</translation>
    </message>
    <message>
        <source>Please open a device with role set to TX first</source>
        <translation>請先開啟角色設為 TX 的裝置</translation>
    </message>
    <message>
        <source>Please open a device with role set to RX first (the other device on this PC)</source>
        <translation>請先開啟角色設為 RX 的裝置(這台電腦上的另一個裝置)</translation>
    </message>
    <message>
        <source>A Packet Test is running: stop it before starting a sweep</source>
        <translation>封包測試正在執行:請先停止再開始掃描</translation>
    </message>
    <message>
        <source>A File Transfer is sending: wait for it to end or stop it before starting a sweep</source>
        <translation>檔案傳輸正在傳送:請等它結束或先停止再開始掃描</translation>
    </message>
    <message>
        <source>Use in File Transfer</source>
        <translation>用於檔案傳輸</translation>
    </message>
    <message>
        <source>A File Transfer is sending: wait for it to end before changing its settings</source>
        <translation>檔案傳輸正在傳送:請等它結束再變更設定</translation>
    </message>
    <message>
        <source>File Transfer set to %1-byte chunks every %2 ms (from the %3-byte packets).</source>
        <translation>檔案傳輸已設為每 %2 ms 傳送 %1 位元組的分塊(依 %3 位元組封包的結果)。</translation>
    </message>
    <message>
        <source>Save Sweep Report</source>
        <translation>儲存掃描報告</translation>
    </message>
    <message>
        <source>about %1 s</source>
        <translation>約 %1 秒</translation>
    </message>
    <message>
        <source>about %1 min</source>
        <translation>約 %1 分鐘</translation>
    </message>
    <message>
        <source>about %1 h</source>
        <translation>約 %1 小時</translation>
    </message>
    <message>
        <source>about %1 h %2 min</source>
        <translation>約 %1 小時 %2 分鐘</translation>
    </message>
    <message>
        <source>%1 B: %2 ms</source>
        <translation>%1 B:%2 ms</translation>
    </message>
    <message>
        <source>listening for the RX device to go quiet</source>
        <translation>等待 RX 裝置安靜下來</translation>
    </message>
    <message>
        <source>sending: %1 of %2 sent</source>
        <translation>傳送中:已送出 %1/%2</translation>
    </message>
    <message>
        <source>waiting for %1 packet(s) still on the way</source>
        <translation>等待仍在途中的 %1 個封包</translation>
    </message>
    <message>
        <source>Point %1 of %2: starting...</source>
        <translation>第 %1/%2 點:開始中...</translation>
    </message>
    <message>
        <source>Point %1 of %2: %3 B every %4 ms, %5</source>
        <translation>第 %1/%2 點:每 %4 ms 送 %3 B,%5</translation>
    </message>
    <message>
        <source>Stopped after %1 of %2 points; the point under way was not counted.</source>
        <translation>在第 %1/%2 點後停止;進行中的點不計入。</translation>
    </message>
    <message>
        <source>Sweep ended after %1 of %2 points: %3</source>
        <translation>掃描在第 %1/%2 點後結束:%3</translation>
    </message>
    <message>
        <source>Sweep finished: %1 points.</source>
        <translation>掃描完成:%1 個點。</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>not tried</source>
        <translation>未嘗試</translation>
    </message>
    <message>
        <source>not tried yet</source>
        <translation>尚未嘗試</translation>
    </message>
    <message>
        <source> so far</source>
        <translation>(目前為止)</translation>
    </message>
    <message>
        <source>Sets the File Transfer tab&apos;s chunk size to %1 bytes and its interval to %2 ms. A file packet is its chunk plus %3 bytes of framing</source>
        <translation>將檔案傳輸分頁的分塊大小設為 %1 位元組、間隔設為 %2 ms。一個檔案封包是分塊再加上 %3 位元組的封裝</translation>
    </message>
    <message>
        <source>, so a %1-byte chunk makes a packet no larger than the %2-byte packets that got through at that interval.</source>
        <translation>,因此 %1 位元組的分塊所組成的封包不會大於在該間隔下成功通過的 %2 位元組封包。</translation>
    </message>
    <message>
        <source>: even the smallest chunk, %1 bytes, makes %2-byte packets, larger than the %3-byte ones tested, so that interval may be too short for them.</source>
        <translation>:即使最小的分塊 %1 位元組也會組成 %2 位元組的封包,比測試過的 %3 位元組封包大,因此該間隔對它們可能太短。</translation>
    </message>
    <message>
        <source>point</source>
        <translation>個點</translation>
    </message>
    <message>
        <source>points</source>
        <translation>個點</translation>
    </message>
    <message>
        <source>The smallest interval from which every longer interval tried got every packet through too.</source>
        <translation>從此間隔起,所有試過的更長間隔也都讓每個封包送達的最小間隔。</translation>
    </message>
    <message>
        <source> (not &quot;%1&quot;)</source>
        <translation> (不是「%1」)</translation>
    </message>
    <message>
        <source>Each packet size</source>
        <translation>每個封包大小</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>位元組</translation>
    </message>
    <message>
        <source>Packet sizes must be numbers separated by commas, e.g. 4,8,16,32</source>
        <translation>封包大小必須是以逗號分隔的數字,例如 4,8,16,32</translation>
    </message>
    <message>
        <source>Packets per point</source>
        <translation>每點封包數</translation>
    </message>
    <message>
        <source>Each interval</source>
        <translation>每個間隔</translation>
    </message>
    <message>
        <source>Intervals must be &quot;auto&quot; or numbers of ms separated by commas, e.g. 20,50,100</source>
        <translation>間隔必須是 &quot;auto&quot; 或以逗號分隔的 ms 數字,例如 20,50,100</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>A point with all %1 packets through proves: %2.</source>
        <translation>全部 %1 個封包都送達的點可證明:%2。</translation>
    </message>
    <message>
        <source>%1 ms: every packet got through from there on in runs of %2 packets, but no interval tried showed a queue that does not grow; a longer file may overflow the module&apos;s buffer. %3</source>
        <translation>%1 ms:從此間隔起,每次 %2 個封包的測試都全部送達,但所試的間隔中沒有一個的佇列不會增長;較長的檔案可能使模組的緩衝區溢位。%3</translation>
    </message>
    <message>
        <source>Choose the file first to have its length modelled.</source>
        <translation>請先選擇檔案,以便依其長度推算。</translation>
    </message>
    <message>
        <source>Choose the air settings to have the file&apos;s length modelled.</source>
        <translation>請選擇空中參數,以便依檔案長度推算。</translation>
    </message>
</context>
<context>
    <name>TimelineChart</name>
    <message>
        <source>packet</source>
        <translation>封包</translation>
    </message>
    <message>
        <source>No packets yet</source>
        <translation>尚無封包</translation>
    </message>
</context>
<context>
    <name>WholeNumber</name>
    <message>
        <source>%1 must be a number from %2 to %3</source>
        <translation>%1 必須是 %2 到 %3 之間的數字</translation>
    </message>
</context>
</TS>
