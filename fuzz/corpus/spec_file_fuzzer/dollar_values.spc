@REG_NAME
$
@XCP_SERVER
[::1] 80 extra
@A2L_FILE
$
@LIST1
$ empty
