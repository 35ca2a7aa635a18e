@XCP_SERVER
host
@LIST3
only two
var
$
@LIST5
x y z
