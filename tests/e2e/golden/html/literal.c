/*                                                               Preformatted text
Program

   The program below is kept as it is; markup inside PRE still counts.
   
 */
#include <stdio.h>

/* Tabs and blanks are kept. */
int main(void) {
        int a = 1 && 2;
        printf("%d\n", a < 3 ? a : 0);
        return 0;
}/*

   A shell session, each line of it marked up:
   
 */
# pvcreate /dev/sdb2
  Physical volume "/dev/sdb2" successfully created.
# getsebool httpd_enable_homedirs
httpd_enable_homedirs --> off
/*

   In XMP markup is text:
   
 */
<B>not bold</B> &amp; no entity/*

 */
LISTING keeps tabs/*

   The end. */
