# The "IP" photo format in a real Tk, loaded as the tkipformat package.
#   wish photo_test.tcl PACKAGE_DIR SCRATCH_DIR
# Plates are written here straight from the layout in docs/ip-format.md, apart
# from the library's own writer.

if {[catch {
    wm withdraw .
    package require tcltest 2
    namespace import ::tcltest::*
    lassign $argv packageDir work
    lappend auto_path $packageDir
    configure -verbose {body error}

    # Header then samples, row 0 first, x fastest, little-endian.
    proc writePlate {path width height samples} {
        set f [open $path wb]
        puts -nonewline $f [binary format a4aucux2iirx12 IPLT L 1 $width $height 25.0]
        puts -nonewline $f [binary format s* $samples]
        close $f
    }

    # Grey level of plate pixel (x, y): rows and columns both move it, so a
    # shifted, flipped or transposed region shows.
    proc grey {x y} {
        expr {($x * 73 + $y * 151 + ($x * $y) % 251) & 255}
    }

    # A 16-bit value whose truncated conversion is the grey level, with a
    # remainder below 257 that must be dropped.
    proc sample {x y} {
        set g [grey $x $y]
        expr {$g == 255 ? 65535 : $g * 257 + ($x + 2 * $y) % 257}
    }

    set plate [file join $work pattern.ip]
    set samples {}
    for {set y 0} {$y < 1024} {incr y} {
        for {set x 0} {$x < 1024} {incr x} {
            lappend samples [sample $x $y]
        }
    }
    writePlate $plate 1024 1024 $samples
    unset samples

    # Compares every pixel of the w x h block of photo $img at (px, py) with
    # plate pixels from column $cx, photo row k showing plate row $topRow - k.
    # Returns the first difference, or "" when all agree and all are opaque.
    proc regionDiff {img px py w h cx topRow} {
        for {set k 0} {$k < $h} {incr k} {
            set y [expr {$topRow - $k}]
            set py_k [expr {$py + $k}]
            for {set c 0} {$c < $w} {incr c} {
                set g [grey [expr {$cx + $c}] $y]
                set px_c [expr {$px + $c}]
                set got [$img get $px_c $py_k]
                if {$got ne [list $g $g $g]} {
                    return "photo ($px_c, $py_k) is {$got}, want {$g $g $g}"
                }
                if {[$img transparency get $px_c $py_k]} {
                    return "photo ($px_c, $py_k) is transparent"
                }
            }
        }
        return ""
    }
} setupError]} {
    puts stderr "setup failed: $setupError\n$::errorInfo"
    exit 1
}

test package-1 {the package registers the format and the command} -body {
    list [package require tkipformat] [info commands ipFileReadInfoSet]
} -match glob -result {* ipFileReadInfoSet}

# Another copy on the interpreter's own auto_path must not stand in for the
# extension just built.
test package-2 {the extension loaded is the one in the build tree} -body {
    set fromBuild {}
    foreach loaded [info loaded] {
        lassign $loaded file prefix
        if {$prefix eq "Tkipformat"} {
            lappend fromBuild [expr {[file dirname [file normalize $file]] eq [file normalize $packageDir]}]
        }
    }
    set fromBuild
} -result 1

test read-1 {a whole plate becomes a 1024 x 1024 photo, upside down, all opaque} -body {
    set img [image create photo -file $plate -format IP]
    list [image width $img] [image height $img] [regionDiff $img 0 0 1024 1024 0 1023]
} -cleanup {
    image delete $img
} -result {1024 1024 {}}

test read-2 {-from x y reads from that corner to the picture's end} -body {
    set img [image create photo]
    $img read $plate -format IP -from 100 200
    list [image width $img] [image height $img] [regionDiff $img 0 0 924 824 100 823]
} -cleanup {
    image delete $img
} -result {924 824 {}}

test read-3 {-from x1 y1 x2 y2 reads exactly that rectangle} -body {
    set img [image create photo]
    $img read $plate -format IP -from 100 200 500 600
    list [image width $img] [image height $img] [regionDiff $img 0 0 400 400 100 823]
} -cleanup {
    image delete $img
} -result {400 400 {}}

test read-4 {-to places the region and leaves the rest unset} -body {
    set img [image create photo]
    $img read $plate -format IP -from 100 200 500 600 -to 30 40
    list [image width $img] [image height $img] [regionDiff $img 30 40 400 400 100 823] \
        [$img transparency get 0 0] [$img transparency get 29 439] [$img transparency get 429 39]
} -cleanup {
    image delete $img
} -result {430 440 {} 1 1 1}

test read-5 {values convert by truncation; pixels the plate lacks are opaque 0} -body {
    set small [file join $work table.ip]
    writePlate $small 6 1 [list 0 256 257 [expr {128 * 257}] 65534 65535]
    set img [image create photo -file $small -format IP]
    set got {}
    foreach {x y} {0 1023 1 1023 2 1023 3 1023 4 1023 5 1023 6 1023 0 1022 1023 0} {
        lappend got [lindex [$img get $x $y] 0] [$img transparency get $x $y]
    }
    set got
} -cleanup {
    image delete $img
} -result {0 0 0 0 1 0 128 0 254 0 255 0 0 0 0 0 0 0}

test match-1 {format names other than exactly IP are declined} -body {
    set got {}
    foreach format {ip IPX} {
        lappend got [catch {image create photo -file $plate -format $format} message] $message
    }
    lappend got [catch {image create photo -file $plate} message] $message
} -result [list 1 "couldn't recognize data in image file \"$plate\"" \
               1 "couldn't recognize data in image file \"$plate\"" \
               1 "couldn't recognize data in image file \"$plate\""]

test read-6 {a region of height 0 gives the size message} -body {
    set img [image create photo]
    $img read $plate -format IP -from 0 5 10 5
} -cleanup {
    image delete $img
} -returnCodes error -result "IP image file \"$plate\" has dimension(s) <= 0"

test read-7 {a file that is not a plate is a Tcl error with the reader's message} -body {
    set got {}
    foreach {name bytes} [list text.ip "not a plate at all, just some text\n" \
                              empty.ip "" \
                              cut.ip [string range [binary format a4aucux2iirx12s* IPLT L 1 2 2 25.0 {1 2 3 4}] 0 end-1]] {
        set path [file join $work $name]
        set f [open $path wb]
        puts -nonewline $f $bytes
        close $f
        catch {image create photo -file $path -format IP} message
        lappend got $message
    }
    set got
} -result [list "IP image file \"[file join $work text.ip]\": bad magic 0x6e6f7420 (expected \"IPLT\")" \
               "IP image file \"[file join $work empty.ip]\": header is short: 0 of 32 bytes" \
               "IP image file \"[file join $work cut.ip]\": samples end early: 7 of 8 bytes"]

test write-1 {writing in format IP returns without creating a file} -body {
    set img [image create photo -file $plate -format IP]
    set out [file join $work written.ip]
    list [catch {$img write $out -format IP} message] $message [file exists $out]
} -cleanup {
    image delete $img
} -result {0 {} 0}

test command-1 {ipFileReadInfoSet returns TCL_OK whatever its arguments} -body {
    list [catch {ipFileReadInfoSet} r1] $r1 [catch {ipFileReadInfoSet a b c} r2] $r2
} -result {0 {} 0 {}}

# cleanupTests would end wish with status 0 whatever failed.
array set counts [array get ::tcltest::numTests]
puts "photo_test.tcl: Total $counts(Total) Passed $counts(Passed) Failed $counts(Failed)"
exit [expr {$counts(Failed) != 0 || $counts(Total) == 0}]
