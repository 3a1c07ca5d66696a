# Exits 0 when Tcl, with the directories given added to auto_path, finds the
# tkipformat extension and the module its index loads (prints the versions).
foreach dir $argv { lappend auto_path $dir }
# An unknown package makes Tcl read every pkgIndex.tcl on auto_path.
catch {package require mrcops-no-such-package}
set versions [package versions tkipformat]
if {$versions eq {}} { puts stderr {no tkipformat on auto_path}; exit 1 }
set script [package ifneeded tkipformat [lindex $versions 0]]
if {![file exists [lindex $script 1]]} { puts stderr "no module: $script"; exit 1 }
puts $versions
