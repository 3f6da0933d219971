// The Help view's text: eight topics, each an h2 whose id is the target of the page's help links.
// Fixed markup of our own; init puts it into #help-body once.
"use strict";

const HELP_HTML = `
<h2 id="help-connect">Connecting</h2>
<p>Plug the board in with a USB-C cable, choose it in the list on the Board page and press <b>Connect</b>.
ZEP boards are listed first and marked. The board runs from USB while it is plugged in, but it charges its firing
bank only from a flight battery, never from USB.</p>
<p>The simulated board at the end of the list needs no hardware. It has two flights in its log and runs through
arming and firing on a bench every minute and a half, so every page has something to show.</p>

<h2 id="help-states">What the board is doing</h2>
<table>
<tr><th>State</th><th>Light</th><th>Meaning</th></tr>
<tr><td>Safe</td><td>blue</td><td>The jumper is out. The bank is disconnected from every supply and bled down, and the output cannot fire.</td></tr>
<tr><td>Qualifying</td><td>green</td><td>The jumper has just been fitted. The board waits 2 s, then checks the field before it arms.</td></tr>
<tr><td>Armed</td><td>green</td><td>The bank is charged. The board fires when the firing rule below is met, but not in the first 3 s.</td></tr>
<tr><td>Firing</td><td>red</td><td>The output is on for a quarter of a second.</td></tr>
<tr><td>Locked out</td><td>blue</td><td>The board has fired and does nothing more until the jumper has been out.</td></tr>
<tr><td>Fault</td><td>red</td><td>The magnetometer did not answer, the battery was under 3.3 V or over 18.5 V, the bank was over 13.5 V, the board has no calibration, or the field was not a pad's when the 2 s were up. Taking the jumper out clears it.</td></tr>
</table>
<p>Faults are looked for only while the jumper is fitted. With it out the board is always Safe and its light blue,
so blue means the output is off, not that the board has tested itself. Skyvane shows a warning on the Board page
when the magnetometer, the battery or a missing calibration would make the board fault, and says which fault it is
once the board is in one.</p>
<p>The board has no launch detection. From 5 s after the jumper is fitted it fires whenever the rule is met, on the
ground as well as in the air. It measures whether a match is connected and reports it, but does not stop arming or
firing on it.</p>
<p>It does check that it is not about to fire where it stands. When the 2 s are up it arms only if the field is of
the Earth's strength (150 to 800 mG) and the long axis is at least 30° away from lying across it, which is |Bx/|B||
of 0.5 or more. Otherwise it faults and the bank is never charged. So fit the jumper with the rocket upright on the
pad, or on the bench with the board held nose up or nose down: lying flat, it will fault.</p>

<h2 id="help-criterion">The firing rule</h2>
<p>The magnetometer measures the Earth's field in the board's own axes: X along the board toward the nose, Y toward
the left edge seen from the front, and Z into the board from its front face toward its back. One number does not
change as the rocket rolls: <b>Bx/|B|</b>, the part of the field that lies along the long axis. It is −1 or +1
when the rocket points along the field line and 0 when it lies across it.</p>
<p>The board fires when |Bx/|B|| has stayed at or under 0.22 for 120 ms with the bank above 10 V. That is the long
axis within 12.7° of lying across the field.</p>
<p>Across the field is not the same as horizontal. The field dips steeply into the ground, 60° to 70° across most of
the United States, so how far the rocket has tipped when it lies across the field depends on the compass direction
it leans toward. Where the field dips 65°:</p>
<table>
<tr><th>Leaning toward</th><th class="num">Across the field at</th><th class="num">The board fires at about</th></tr>
<tr><td>Magnetic north</td><td class="num">65° from vertical</td><td class="num">52°</td></tr>
<tr><td>East or west</td><td class="num">90°</td><td class="num">76°</td></tr>
<tr><td>Magnetic south</td><td class="num">115°</td><td class="num">102°</td></tr>
</table>
<p>The board cannot tell which way it is leaning: it has no sense of down, and roll scrambles the two sideways
readings that might have told it. So the Flights page gives the limits of the tilt at firing, and its value once
you type in the bearing the rocket flew toward.</p>
<p>Those tilts take the rocket to have stood vertical while the jumper went in, and its own magnetism along its
length to be small. A steel part near the sensor shifts every reading: keep steel away from the sensor end of the
board.</p>

<h2 id="help-calibration">Calibration</h2>
<p>The board's own parts put a magnetic field on its sensor: on the first Rev B board 0.6 gauss, as strong as the
Earth's own. It turns with the board, so the sensor reads the two added together, and until the board's part is taken
off, Bx/|B| means little and the board fires in the wrong places. The board keeps a calibration for this, the field
its parts put on each of the three axes, which it takes off every reading. With none stored it will not arm.</p>
<p>To calibrate, connect the board with the ARM jumper out, press <b>Calibrate</b> on the Board page, and turn the
board in your hand so that each of its six sides points at the ground in turn: nose, tail, both long edges, front
and back. Turned over like that, the Earth's part of the reading swings through every direction while the board's
part stays where it is, which tells the two apart. Do it well away from steel, magnets, loudspeakers and the
computer, and stay in one spot, since indoors the field changes from place to place. Skyvane ticks each side once it
has been seen and lets you save once all six are ticked and the readings agree with each other. <b>Save to the
board</b> stores the calibration in the board's flash, where it stays through power-offs, firmware installs and
erasing the log. Until you save, nothing on the board changes.</p>
<p>Afterwards the field strength on the Board page should read much the same whichever way the board points, and
with the board held nose up Bx/|B| should be minus the sine of the field's local dip: −0.8 in the far south of the
United States, −0.9 across the middle and −0.96 along the northern border. Calibrate again when a part near the
sensor is changed, when the board has been near a strong magnet, or when the board faults as it comes to arm on the
pad.</p>
<p>A calibration made on the bench takes off the board's own field only. Steel or magnets in the rocket near the
board add theirs, so a board that can be turned over in its bay with that hardware around it is best calibrated
there. Each flight in the log carries the calibration that was in use.</p>

<h2 id="help-spin">Spin</h2>
<p>As the rocket rolls, the sideways part of the field turns around the long axis: each of the two sideways readings
traces one sine wave per turn, a quarter turn apart. Skyvane takes the angle of the two together at every record, so
it has the roll rate all the way through the flight, and its direction. Positive is clockwise seen from the tail.</p>
<p>The rocket's own magnetism moves the centre of the circle that the sideways readings draw. Once the rocket has
turned twice or more, Skyvane finds that centre from the spin itself and takes it out.</p>
<p>The board reads its sensor 75 times a second, which follows spin up to about 20 turns a second. There is no spin
reading while the rocket points along the field line, because there is no sideways field then.</p>

<h2 id="help-log">The flight log</h2>
<p>The board records while the ARM jumper is fitted, into 4 MB of its flash: 262,144 records. A record is written
when something has changed, and once a second otherwise, so a long wait on the pad takes little room while the
flight is recorded at the full rate. Each stretch with the jumper fitted is one flight.</p>
<p><b>Download</b> copies the whole log to the folder <b>Documents/Tarnwick/ZEP/Logs</b> as a .zeplog file and
leaves the board's copy alone. A .zeplog file holds the records exactly as the board sent them and is never changed;
the flights and their numbers are worked out from it each time. Erase the board's log once you have what you want
from it. Downloading and erasing are refused while the jumper is fitted.</p>
<p>Times are seconds since the jumper was fitted. The board has no clock that keeps the date, so a log is named for
when it was downloaded.</p>

<h2 id="help-firmware">Firmware</h2>
<p>The Firmware page shows what the board runs and installs firmware on it. Each time Skyvane starts it asks the
maker's web site for the latest firmware and downloads it if this computer does not have it yet. When that is newer
than what the connected board runs, the Board page says so and the Firmware button in the sidebar gets a dot.
Nothing is installed until you press Install on the board.</p>
<p>A file from the maker's web site is offered only if it is signed by Tarnwick, with the same key that signs
Skyvane's own updates. The signature is checked when the file is downloaded and again each time it is offered or
installed, so a copy that has been changed on the way or on this computer is not used. The downloaded files are kept
in the folder <b>Documents/Tarnwick/ZEP/Firmware</b>; with no connection, Skyvane offers the last one it
downloaded.</p>
<p><b>Choose a firmware file</b> installs a file of your own instead. Any firmware file, from either source, is
refused if it is damaged, is for another processor, would write into the part of the flash that holds the calibration
and the flight log, is not ZEP firmware, or is for another board revision than the one connected. A file of your own
is not checked for a signature. The page itself says what installing does.</p>

<h2 id="help-safety">Safety</h2>
<p>The board fires an electric match. It is not flight qualified. Test with a resistor in place of a match, keep the
jumper out whenever you handle the board with a match connected, and after taking the jumper out wait for the bank to
bleed down before you touch the output: about 6 s, 10 s is marked on the board. Skyvane cannot charge the bank or
fire the output, and has no command that could.</p>
`;
