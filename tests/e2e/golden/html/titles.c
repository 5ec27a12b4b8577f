/*                                                            First & second title
   ends at its first bracket -->
   
   Two TITLE elements make one title; the text shows neither.  */
